"""The converter on planted graphs: the errors that name an operation and its
node, the If whose condition is bound at conversion, operator-set dependent
arguments and model-local functions."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.join(os.environ.get("TOLVANE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                                "tools", "onnx-to-mlprogram"))
import onnx_to_mlprogram  # noqa: E402


def float_input(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def save(model, folder):
    path = os.path.join(folder, "planted.onnx")
    onnx.save(model, path)
    return path


def model_of(nodes, inputs, outputs, opset=18, initializers=(), functions=()):
    graph = helper.make_graph(nodes, "planted", inputs, outputs, initializer=list(initializers))
    opsets = [helper.make_opsetid("", opset)] + [helper.make_opsetid(f.domain, 1) for f in functions]
    model = helper.make_model(graph, opset_imports=opsets, functions=list(functions))
    model.ir_version = 8
    return model


class ConverterTests(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def convert(self, model, *options):
        stderr = io.StringIO()
        bundle = os.path.join(self.folder.name, "bundle")
        with contextlib.redirect_stderr(stderr):
            status = onnx_to_mlprogram.main([save(model, self.folder.name), bundle] + list(options))
        program = ""
        if status == 0:
            with open(os.path.join(bundle, "model.mil")) as f:
                program = f.read()
        return status, stderr.getvalue(), program

    def test_unmapped_operations_name_the_operation_and_the_node(self):
        then_graph = helper.make_graph([helper.make_node("Relu", ["x"], ["y_then"])], "then", [],
                                       [float_input("y_then", [1, 4])])
        else_graph = helper.make_graph([helper.make_node("Sigmoid", ["x"], ["y_else"])], "else", [],
                                       [float_input("y_else", [1, 4])])
        cases = [
            ("Einsum", [helper.make_node("Einsum", ["x", "x"], ["y"], name="planted_einsum", equation="ij,ij->ij")],
             ["Einsum", '"planted_einsum"']),
            ("If on a value known only at run time",
             [helper.make_node("ReduceMax", ["x"], ["m"], name="max", keepdims=0),
              helper.make_node("Greater", ["m", "zero"], ["c"], name="positive"),
              helper.make_node("If", ["c"], ["y"], name="planted_if", then_branch=then_graph, else_branch=else_graph)],
             ["If", '"planted_if"', "control flow"]),
            ("Loop", [helper.make_node("Loop", ["", ""], ["y"], name="planted_loop", body=then_graph)],
             ["Loop", '"planted_loop"']),
            ("an operation of another domain",
             [helper.make_node("FusedThing", ["x"], ["y"], name="planted_custom", domain="com.example")],
             ["FusedThing", '"planted_custom"']),
        ]
        zero = numpy_helper.from_array(np.asarray(0, np.float32), "zero")
        for label, nodes, expected in cases:
            with self.subTest(label):
                model = model_of(nodes, [float_input("x", [1, 4])], [float_input("y", [1, 4])], initializers=[zero])
                status, message, _ = self.convert(model)
                self.assertEqual(status, 1)
                for text in expected:
                    self.assertIn(text, message)

    def test_an_if_on_a_bound_input_becomes_its_branch(self):
        then_graph = helper.make_graph([helper.make_node("Relu", ["x"], ["y_then"])], "then", [],
                                       [float_input("y_then", [1, 4])])
        else_graph = helper.make_graph([helper.make_node("Sigmoid", ["x"], ["y_else"])], "else", [],
                                       [float_input("y_else", [1, 4])])
        sixteen = numpy_helper.from_array(np.asarray(16000, np.int64), "sixteen")
        nodes = [helper.make_node("Equal", ["sr", "sixteen"], ["c"]),
                 helper.make_node("If", ["c"], ["y"], name="rate", then_branch=then_graph, else_branch=else_graph)]
        model = model_of(nodes, [float_input("x", [1, 4]), helper.make_tensor_value_info("sr", TensorProto.INT64, [])],
                         [float_input("y", [1, 4])], initializers=[sixteen])
        for rate, chosen, other in (("16000", "relu(", "sigmoid("), ("8000", "sigmoid(", "relu(")):
            with self.subTest(rate):
                status, message, program = self.convert(model, "--bind", "sr=" + rate)
                self.assertEqual(status, 0, message)
                self.assertIn(chosen, program)
                self.assertNotIn(other, program)
                self.assertNotIn(" sr", program.split("{", 2)[2].split(")")[0])
        # Unbound, the condition is only known at run time.
        status, message, _ = self.convert(model)
        self.assertEqual(status, 1)
        self.assertIn('"rate": operation If', message)

    def test_reduce_axes_follow_the_declared_operator_set(self):
        # Operator set 18 moved the axes of ReduceMean from an attribute into an input.
        axes = numpy_helper.from_array(np.asarray([1], np.int64), "axes")
        as_input = model_of([helper.make_node("ReduceMean", ["x", "axes"], ["y"], keepdims=1)],
                            [float_input("x", [2, 3])], [float_input("y", [2, 1])], opset=18, initializers=[axes])
        as_attribute = model_of([helper.make_node("ReduceMean", ["x"], ["y"], axes=[1], keepdims=1)],
                                [float_input("x", [2, 3])], [float_input("y", [2, 1])], opset=13)
        for label, model in (("input", as_input), ("attribute", as_attribute)):
            with self.subTest(label):
                status, message, program = self.convert(model)
                self.assertEqual(status, 0, message)
                self.assertIn("tensor<fp32, [2, 1]> y = reduce_mean(", program)

    def test_model_local_functions_are_expanded(self):
        twice = helper.make_function("local", "AddTwice", ["a", "b"], ["c"],
                                     [helper.make_node("Add", ["a", "b"], ["t"]), helper.make_node("Add", ["t", "b"], ["c"])],
                                     [helper.make_opsetid("", 18)])
        model = model_of([helper.make_node("AddTwice", ["x", "x"], ["y"], domain="local", name="call")],
                         [float_input("x", [1, 4])], [float_input("y", [1, 4])], functions=[twice])
        status, message, program = self.convert(model)
        self.assertEqual(status, 0, message)
        self.assertEqual(program.count(" = add("), 2)

    def test_open_dimensions_need_a_shape(self):
        model = model_of([helper.make_node("Relu", ["x"], ["y"])], [float_input("x", ["batch", 4])], [float_input("y", ["batch", 4])])
        status, message, _ = self.convert(model)
        self.assertEqual(status, 1)
        self.assertIn("--input x=", message)
        status, message, program = self.convert(model, "--input", "x=3,4")
        self.assertEqual(status, 0, message)
        self.assertIn("tensor<fp32, [3, 4]> x", program)


if __name__ == "__main__":
    unittest.main()
