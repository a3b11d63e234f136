#!/usr/bin/python3
"""Converts an ONNX graph into a compiled ML-program bundle for the model
runtime's interpreter: model.mil (program text), weights/weight.bin (the blob
file) and metadata.json.

A developer tool: it lets the runtime be checked against real, trained
networks. It reads the graph as stored (no checker, no shape inference:
Debian's ONNX knows fewer operator sets than current files declare), maps
every node by the operator set its model declares, expands model-local
functions, and folds what is known at conversion (shapes, constants, inputs
bound with --bind). Every shape in the program is fixed; dimensions the graph
leaves open are given with --input.

An operation it cannot map is an error naming the operation and the node;
nothing is skipped. Control flow is not converted: an If whose condition is
known at conversion (after --bind) is replaced by its chosen branch, any other
If, and every Loop or Scan, is such an error.

With --vad-chunk the network (a voice-activity network scoring 512 new samples
after 64 samples of context, with a state of two 128-value vectors stacked as
[2, 1, 128]) is wrapped in the detector's chunk interface: inputs
"audio_input" [1, 4160], "hidden_state" [1, 128] and "cell_state" [1, 128];
the chunk's 4,096 new samples are scored as eight windows carrying the state
(window k reads audio_input[512k, 512k + 576)); "vad_output" [1, 1] is the
largest of the eight probabilities, "new_hidden_state" and "new_cell_state"
the state after the last window.

Written in Python because Debian's python3-onnx reads the protobuf graph and
numpy folds constants and lays out the weights; the tool never runs in the
program. Run it with /usr/bin/python3 (Debian's modules belong to the system
interpreter).

  onnx_to_mlprogram.py MODEL.onnx BUNDLE [--input NAME=D0,D1,...]... [--bind NAME=VALUE]... [--vad-chunk]
"""

import argparse
import hashlib
import json
import os
import re
import struct
import sys

import numpy as np
import onnx
from onnx import numpy_helper

INT32_MIN, INT32_MAX = -(2 ** 31), 2 ** 31 - 1
BLOB_ALIGNMENT = 64
BLOB_SENTINEL = 0xDEADBEEF
# Constants with more values than this go to the blob file.
INLINE_LIMIT = 16


class ConversionError(Exception):
    pass


def node_label(node):
    return '"%s"' % (node.name or (node.output[0] if node.output else "?"))


def unsupported(node, detail=None):
    text = "node %s: operation %s is not supported" % (node_label(node), node.op_type)
    if node.domain not in ("", "ai.onnx"):
        text = "node %s: operation %s of domain \"%s\" is not supported" % (node_label(node), node.op_type, node.domain)
    if detail:
        text += " (" + detail + ")"
    return ConversionError(text)


# ---------------------------------------------------------------------------
# Values during conversion: a constant (numpy array, folded) or a program
# variable of fixed dtype and shape.

class Var:
    def __init__(self, name, dtype, shape):
        self.name = name
        self.dtype = dtype  # numpy dtype of the ONNX value
        self.shape = tuple(int(d) for d in shape)


def mil_dtype(dtype):
    dtype = np.dtype(dtype)
    if dtype == np.float32:
        return "fp32"
    if dtype == np.float16:
        return "fp16"
    if dtype == np.bool_:
        return "bool"
    if dtype in (np.int64, np.int32, np.int16, np.uint16, np.uint32):
        return "int32"
    if dtype == np.int8:
        return "int8"
    if dtype == np.uint8:
        return "uint8"
    raise ConversionError("values of type %s cannot be represented in the program" % dtype)


def type_text(dtype, shape):
    if len(shape) == 0:
        return mil_dtype(dtype)
    return "tensor<%s, [%s]>" % (mil_dtype(dtype), ", ".join(str(d) for d in shape))


def number_text(value, dtype):
    kind = mil_dtype(dtype)
    if kind == "bool":
        return "true" if value else "false"
    if kind in ("fp32", "fp16"):
        v = float(value)
        if np.isnan(v):
            return "nan"
        if np.isinf(v):
            return "inf" if v > 0 else "-inf"
        return float(np.float32(v)).hex()
    v = int(value)
    if v < INT32_MIN or v > INT32_MAX:
        raise ConversionError("the integer %d does not fit the program's 32-bit integers" % v)
    return str(v)


# ---------------------------------------------------------------------------
# The program being written.

class Program:
    def __init__(self):
        self.lines = []
        self.blob = bytearray(64)
        self.blob_count = 0
        self.names = set()
        self.constant_names = {}  # (key) -> variable name

    def fresh(self, wanted):
        base = re.sub(r"[^A-Za-z0-9_]", "_", wanted) or "v"
        if not re.match(r"[A-Za-z_]", base):
            base = "v_" + base
        name, n = base, 1
        while name in self.names:
            n += 1
            name = "%s_%d" % (base, n)
        self.names.add(name)
        return name

    def _blob_value(self, array):
        kind = mil_dtype(array.dtype)
        codes = {"fp32": (2, np.float32), "fp16": (1, np.float16), "int32": (14, np.int32), "int8": (4, np.int8),
                 "uint8": (3, np.uint8)}
        if kind not in codes:
            return None
        code, stored = codes[kind]
        data = np.ascontiguousarray(array.astype(stored)).tobytes()
        record_offset = len(self.blob)
        self.blob += struct.pack("<IIQQ", BLOB_SENTINEL, code, len(data), record_offset + 64) + bytes(40)
        self.blob += data
        self.blob += bytes((-len(self.blob)) % BLOB_ALIGNMENT)
        self.blob_count += 1
        return record_offset

    def constant(self, array, wanted="c", key=None):
        """A const operation holding `array`; the same key gives the same variable."""
        array = np.asarray(array)
        if array.dtype == np.int64:
            if array.size and (array.min() < INT32_MIN or array.max() > INT32_MAX):
                raise ConversionError("the constant %s holds integers that do not fit 32 bits" % wanted)
            array = array.astype(np.int32)
        if array.dtype == np.float64:
            array = array.astype(np.float32)
        if key is None:
            key = (array.dtype.str, array.shape, array.tobytes())
        if key in self.constant_names:
            return self.constant_names[key]
        name = self.fresh(wanted)
        text = type_text(array.dtype, array.shape)
        offset = self._blob_value(array) if array.size > INLINE_LIMIT else None
        if offset is not None:
            value = '%s(BLOBFILE(path = string("@model_path/weights/weight.bin"), offset = uint64(%d)))' % (text, offset)
        elif array.ndim == 0:
            value = "%s(%s)" % (text, number_text(array.item(), array.dtype))
        else:
            value = "%s([%s])" % (text, ", ".join(number_text(v, array.dtype) for v in array.ravel().tolist()))
        self.lines.append('%s %s = const()[name = string("%s"), val = %s];' % (text, name, name, value))
        self.constant_names[key] = name
        return name

    def text_constant(self, text, wanted):
        key = ("text", text)
        if key not in self.constant_names:
            name = self.fresh(wanted)
            self.lines.append('string %s = const()[name = string("%s"), val = string("%s")];' % (name, name, text))
            self.constant_names[key] = name
        return self.constant_names[key]

    def op(self, op_type, arguments, outputs):
        """outputs: list of (wanted name, dtype, shape); returns the Vars."""
        made = [Var(self.fresh(w), d, s) for (w, d, s) in outputs]
        args = []
        for name, value in arguments:
            if isinstance(value, list):
                args.append("%s = (%s)" % (name, ", ".join(value)))
            else:
                args.append("%s = %s" % (name, value))
        outs = ", ".join("%s %s" % (type_text(v.dtype, v.shape), v.name) for v in made)
        self.lines.append('%s = %s(%s)[name = string("%s")];' % (outs, op_type, ", ".join(args), made[0].name))
        return made

    def text(self, inputs, outputs, opset="ios17"):
        head = ", ".join("%s %s" % (type_text(v.dtype, v.shape), v.name) for v in inputs)
        body = "".join("            " + line + "\n" for line in self.lines)
        return ('program(1.0)\n[buildInfo = dict<string, string>({{"generator", "onnx-to-mlprogram"}})]\n{\n'
                "    func main<%s>(%s) {\n%s        } -> (%s);\n}\n" % (opset, head, body, ", ".join(outputs)))

    def weight_bytes(self):
        header = bytearray(self.blob[:64])
        struct.pack_into("<II", header, 0, self.blob_count, 2)
        return bytes(header) + bytes(self.blob[64:])


# ---------------------------------------------------------------------------
# Reading the graph.

NP_TYPES = {
    onnx.TensorProto.FLOAT: np.float32, onnx.TensorProto.FLOAT16: np.float16, onnx.TensorProto.DOUBLE: np.float64,
    onnx.TensorProto.INT64: np.int64, onnx.TensorProto.INT32: np.int32, onnx.TensorProto.INT16: np.int16,
    onnx.TensorProto.INT8: np.int8, onnx.TensorProto.UINT8: np.uint8, onnx.TensorProto.BOOL: np.bool_,
}


def attributes(node, outer_attributes=None):
    out = {}
    for a in node.attribute:
        if a.ref_attr_name:
            if outer_attributes is None or a.ref_attr_name not in outer_attributes:
                continue
            out[a.name] = outer_attributes[a.ref_attr_name]
            continue
        value = onnx.helper.get_attribute_value(a)
        if isinstance(value, bytes):
            value = value.decode("utf-8")
        elif isinstance(value, onnx.TensorProto):
            value = numpy_helper.to_array(value)
        out[a.name] = value
    return out


class Converter:
    def __init__(self, model, program, prefix=""):
        self.model = model
        self.program = program
        self.prefix = prefix
        self.opset = None
        for entry in model.opset_import:
            if entry.domain in ("", "ai.onnx"):
                self.opset = entry.version
        if self.opset is None:
            raise ConversionError("the model declares no operator set of the default domain")
        self.functions = {(f.domain, f.name): f for f in model.functions}
        self.weight_keys = {}

    # Values -----------------------------------------------------------------

    def as_var(self, value, wanted):
        """A program variable name for a value (constants become const operations)."""
        if isinstance(value, Var):
            return value.name
        return self.program.constant(value, wanted)

    def const(self, array, wanted="c"):
        return self.program.constant(np.asarray(array), wanted)

    def text_constant(self, text, wanted):
        return self.program.text_constant(text, wanted)

    def weight(self, onnx_name, array):
        # Initializers keep their names and are written once for every copy of the graph.
        return self.program.constant(array, onnx_name, key=("weight", onnx_name, array.dtype.str, array.shape))

    # Graph walking ------------------------------------------------------------

    def run_graph(self, graph, env):
        for init in graph.initializer:
            env[init.name] = ("weight", init.name, numpy_helper.to_array(init))
        self.run_nodes(graph.node, env, None)

    def run_nodes(self, nodes, env, outer_attributes):
        for node in nodes:
            self.run_node(node, env, outer_attributes)

    def run_node(self, node, env, outer_attributes):
        key = (node.domain, node.op_type)
        if key in self.functions:
            return self.expand_function(node, self.functions[key], env, outer_attributes)
        if node.domain not in ("", "ai.onnx"):
            raise unsupported(node)
        handler = getattr(self, "op_" + node.op_type, None)
        if handler is None:
            raise unsupported(node)
        inputs = []
        for name in node.input:
            if name == "":
                inputs.append(None)
                continue
            if name not in env:
                raise ConversionError("node %s: input \"%s\" is not defined" % (node_label(node), name))
            inputs.append(env[name])
        attrs = attributes(node, outer_attributes)
        results = handler(node, inputs, attrs, env)
        if results is None:
            return
        if not isinstance(results, (list, tuple)):
            results = [results]
        for name, value in zip(node.output, results):
            if name:
                env[name] = value

    def expand_function(self, node, function, env, outer_attributes):
        local = {}
        for formal, actual in zip(function.input, node.input):
            if actual:
                local[formal] = env[actual]
        attrs = {}
        # Attribute defaults of the function (newer files), then the call's own.
        for a in getattr(function, "attribute_proto", []):
            attrs[a.name] = onnx.helper.get_attribute_value(a)
        attrs.update(attributes(node, outer_attributes))
        # Names inside the function are private to this call.
        scoped = {}
        for inner in function.node:
            copy = onnx.NodeProto()
            copy.CopyFrom(inner)
            for k, name in enumerate(copy.input):
                if name in local:
                    continue
                copy.input[k] = scoped.get(name, name)
            for k, name in enumerate(copy.output):
                if name:
                    scoped[name] = "%s/%s/%s" % (node.name or node.output[0], function.name, name)
                    copy.output[k] = scoped[name]
            if not copy.name:
                copy.name = "%s/%s" % (node.name or node.output[0], inner.op_type)
            merged = dict(env)
            merged.update(local)
            self.run_node(copy, merged, attrs)
            for name in copy.output:
                if name in merged:
                    local[name] = merged[name]
        for formal, actual in zip(function.output, node.output):
            inner = scoped.get(formal, formal)
            if actual:
                if inner not in local:
                    raise ConversionError("node %s: function %s does not define its output \"%s\"" % (node_label(node), function.name, formal))
                env[actual] = local[inner]

    # Helpers for handlers ----------------------------------------------------

    @staticmethod
    def is_const(v):
        return not isinstance(v, Var)

    @staticmethod
    def array(v):
        if isinstance(v, tuple) and v[0] == "weight":
            return v[2]
        return np.asarray(v)

    def shape_of(self, v):
        return v.shape if isinstance(v, Var) else tuple(self.array(v).shape)

    def dtype_of(self, v):
        return np.dtype(v.dtype) if isinstance(v, Var) else self.array(v).dtype

    def name_of(self, v, wanted="c"):
        if isinstance(v, Var):
            return v.name
        if isinstance(v, tuple) and v[0] == "weight":
            return self.weight(v[1], v[2])
        return self.const(v, wanted)

    def out_name(self, node, k=0):
        return self.prefix + (node.output[k] if node.output and node.output[k] else node.op_type.lower())

    def emit(self, node, op_type, arguments, outputs):
        named = [(self.out_name(node, k), d, s) for k, (d, s) in enumerate(outputs)]
        made = self.program.op(op_type, arguments, named)
        return made if len(made) > 1 else made[0]

    def const_ints(self, node, v, what):
        if v is None:
            return None
        if not self.is_const(v):
            raise unsupported(node, "its %s must be known at conversion" % what)
        return [int(x) for x in self.array(v).ravel().tolist()]

    def all_const(self, inputs):
        return all(v is None or self.is_const(v) for v in inputs)

    # Operations ----------------------------------------------------------------
    # Each handler returns the node's values: numpy arrays when folded, Vars otherwise.

    def op_Identity(self, node, inputs, attrs, env):
        return inputs[0]

    def op_Constant(self, node, inputs, attrs, env):
        for key in ("value", "value_float", "value_floats", "value_int", "value_ints"):
            if key in attrs:
                value = attrs[key]
                if key.endswith("float") or key.endswith("floats"):
                    return np.asarray(value, dtype=np.float32)
                if key.startswith("value_int"):
                    return np.asarray(value, dtype=np.int64)
                return np.asarray(value)
        raise unsupported(node, "only tensor and number constants are supported")

    def op_Shape(self, node, inputs, attrs, env):
        shape = np.asarray(self.shape_of(inputs[0]), dtype=np.int64)
        rank = len(shape)
        start = attrs.get("start", 0)
        end = attrs.get("end", rank)
        return shape[start:end]

    def op_Cast(self, node, inputs, attrs, env):
        to = NP_TYPES.get(attrs["to"])
        if to is None:
            raise unsupported(node, "cast to type %d" % attrs["to"])
        x = inputs[0]
        if self.is_const(x):
            return self.array(x).astype(to)
        if mil_dtype(to) == mil_dtype(x.dtype):
            return Var(x.name, to, x.shape)
        return self.emit(node, "cast", [("x", x.name), ("dtype", self.text_constant(mil_dtype(to), "dtype"))], [(to, x.shape)])

    def op_ConstantOfShape(self, node, inputs, attrs, env):
        shape = self.const_ints(node, inputs[0], "shape")
        value = attrs.get("value", np.zeros(1, dtype=np.float32))
        return np.full(shape, np.asarray(value).ravel()[0], dtype=np.asarray(value).dtype)

    def op_Reshape(self, node, inputs, attrs, env):
        x = inputs[0]
        wanted = self.const_ints(node, inputs[1], "shape")
        shape_in = self.shape_of(x)
        shape = []
        for k, d in enumerate(wanted):
            if d == 0 and not attrs.get("allowzero", 0):
                shape.append(shape_in[k])
            else:
                shape.append(d)
        if -1 in shape:
            known = int(np.prod([d for d in shape if d != -1]))
            shape[shape.index(-1)] = int(np.prod(shape_in)) // max(known, 1)
        if self.is_const(x):
            return self.array(x).reshape(shape)
        return self.emit(node, "reshape", [("x", x.name), ("shape", self.const(np.asarray(shape, np.int32), "shape"))],
                         [(x.dtype, shape)])

    def _axes(self, node, inputs, attrs, since, position=1):
        """Axes given as an attribute before operator set `since`, as an input from it."""
        if self.opset >= since:
            v = inputs[position] if len(inputs) > position else None
            return self.const_ints(node, v, "axes")
        return list(attrs["axes"]) if "axes" in attrs else None

    def op_Unsqueeze(self, node, inputs, attrs, env):
        x = inputs[0]
        axes = self._axes(node, inputs, attrs, 13)
        rank = len(self.shape_of(x)) + len(axes)
        axes = sorted(a + rank if a < 0 else a for a in axes)
        if self.is_const(x):
            out = self.array(x)
            for a in axes:
                out = np.expand_dims(out, a)
            return out
        shape = list(x.shape)
        for a in axes:
            shape.insert(a, 1)
        return self.emit(node, "expand_dims", [("x", x.name), ("axes", self.const(np.asarray(axes, np.int32), "axes"))],
                         [(x.dtype, shape)])

    def op_Squeeze(self, node, inputs, attrs, env):
        x = inputs[0]
        axes = self._axes(node, inputs, attrs, 13)
        shape_in = self.shape_of(x)
        if axes is None:
            axes = [k for k, d in enumerate(shape_in) if d == 1]
        axes = sorted(a + len(shape_in) if a < 0 else a for a in axes)
        if self.is_const(x):
            return np.squeeze(self.array(x), axis=tuple(axes))
        shape = [d for k, d in enumerate(shape_in) if k not in axes]
        return self.emit(node, "squeeze", [("x", x.name), ("axes", self.const(np.asarray(axes, np.int32), "axes"))],
                         [(x.dtype, shape)])

    def op_Transpose(self, node, inputs, attrs, env):
        x = inputs[0]
        rank = len(self.shape_of(x))
        perm = list(attrs.get("perm", list(range(rank))[::-1]))
        if self.is_const(x):
            return np.transpose(self.array(x), perm)
        shape = [x.shape[p] for p in perm]
        return self.emit(node, "transpose", [("x", x.name), ("perm", self.const(np.asarray(perm, np.int32), "perm"))],
                         [(x.dtype, shape)])

    def op_Gather(self, node, inputs, attrs, env):
        x, indices = inputs[0], inputs[1]
        axis = attrs.get("axis", 0)
        rank = len(self.shape_of(x))
        axis = axis + rank if axis < 0 else axis
        if self.is_const(x) and self.is_const(indices):
            return np.take(self.array(x), self.array(indices), axis=axis)
        if not self.is_const(indices):
            raise unsupported(node, "its indices must be known at conversion")
        idx = self.array(indices).astype(np.int64)
        dim = self.shape_of(x)[axis]
        idx = np.where(idx < 0, idx + dim, idx)
        shape = list(x.shape[:axis]) + list(idx.shape) + list(x.shape[axis + 1:])
        return self.emit(node, "gather", [("x", x.name), ("indices", self.const(idx.astype(np.int32), "indices")),
                                          ("axis", self.const(np.int32(axis), "axis"))], [(x.dtype, shape)])

    def op_Concat(self, node, inputs, attrs, env):
        values = [v for v in inputs if v is not None and 0 not in self.shape_of(v)]
        axis = attrs["axis"]
        if all(self.is_const(v) for v in values):
            return np.concatenate([self.array(v) for v in values], axis=axis)
        rank = len(self.shape_of(values[0]))
        axis = axis + rank if axis < 0 else axis
        shape = list(self.shape_of(values[0]))
        shape[axis] = sum(self.shape_of(v)[axis] for v in values)
        names = [self.name_of(v, "part") for v in values]
        return self.emit(node, "concat", [("values", names), ("axis", self.const(np.int32(axis), "axis")),
                                          ("interleave", self.const(np.bool_(False), "interleave"))],
                         [(self.dtype_of(values[0]), shape)])

    def op_Split(self, node, inputs, attrs, env):
        x = inputs[0]
        axis = attrs.get("axis", 0)
        shape = list(self.shape_of(x))
        axis = axis + len(shape) if axis < 0 else axis
        if self.opset >= 13:
            sizes = self.const_ints(node, inputs[1] if len(inputs) > 1 else None, "split")
        else:
            sizes = list(attrs["split"]) if "split" in attrs else None
        count = len(node.output)
        if sizes is None:
            n = attrs.get("num_outputs", count)
            step = -(-shape[axis] // n)
            sizes = [min(step, shape[axis] - k * step) for k in range(n)]
        if self.is_const(x):
            cuts = np.cumsum(sizes)[:-1]
            return np.split(self.array(x), cuts, axis=axis)
        outputs = []
        for s in sizes:
            o = list(shape)
            o[axis] = s
            outputs.append((x.dtype, o))
        made = self.emit(node, "split", [("x", x.name), ("split_sizes", self.const(np.asarray(sizes, np.int32), "split_sizes")),
                                         ("axis", self.const(np.int32(axis), "axis"))], outputs)
        return made if isinstance(made, list) else [made]

    def op_Slice(self, node, inputs, attrs, env):
        x = inputs[0]
        shape = list(self.shape_of(x))
        rank = len(shape)
        if self.opset >= 10:
            starts = self.const_ints(node, inputs[1], "starts")
            ends = self.const_ints(node, inputs[2], "ends")
            axes = self.const_ints(node, inputs[3] if len(inputs) > 3 else None, "axes")
            steps = self.const_ints(node, inputs[4] if len(inputs) > 4 else None, "steps")
        else:
            starts, ends = list(attrs["starts"]), list(attrs["ends"])
            axes, steps = (list(attrs["axes"]) if "axes" in attrs else None), None
        axes = axes if axes is not None else list(range(len(starts)))
        steps = steps if steps is not None else [1] * len(starts)
        begin, end, stride = [0] * rank, list(shape), [1] * rank
        slices = [slice(None)] * rank
        for s, e, a, st in zip(starts, ends, axes, steps):
            a = a + rank if a < 0 else a
            if st <= 0:
                raise unsupported(node, "steps must be positive")
            dim = shape[a]
            s = max(0, min(dim, s + dim if s < 0 else s))
            e = max(0, min(dim, e + dim if e < 0 else e))
            begin[a], end[a], stride[a] = s, max(e, s), st
            slices[a] = slice(s, max(e, s), st)
        if self.is_const(x):
            return self.array(x)[tuple(slices)]
        out_shape = [len(range(b, e, st)) for b, e, st in zip(begin, end, stride)]
        arguments = [("x", x.name), ("begin", self.const(np.asarray(begin, np.int32), "begin")),
                     ("end", self.const(np.asarray(end, np.int32), "end"))]
        if any(st != 1 for st in stride):
            arguments.append(("stride", self.const(np.asarray(stride, np.int32), "stride")))
        return self.emit(node, "slice_by_index", arguments, [(x.dtype, out_shape)])

    def op_Pad(self, node, inputs, attrs, env):
        x = inputs[0]
        shape = list(self.shape_of(x))
        rank = len(shape)
        mode = attrs.get("mode", "constant")
        modes = {"constant": "constant", "reflect": "reflect", "edge": "replicate"}
        if mode not in modes:
            raise unsupported(node, "pad mode \"%s\"" % mode)
        if self.opset >= 11:
            pads = self.const_ints(node, inputs[1], "pads")
            value = inputs[2] if len(inputs) > 2 else None
            axes = self.const_ints(node, inputs[3] if len(inputs) > 3 else None, "axes") if self.opset >= 18 else None
        else:
            pads, value, axes = list(attrs["pads"]), np.float32(attrs.get("value", 0.0)), None
        axes = [a + rank if a < 0 else a for a in (axes if axes is not None else range(rank))]
        before, after = [0] * rank, [0] * rank
        for k, a in enumerate(axes):
            before[a], after[a] = pads[k], pads[k + len(axes)]
        if any(p < 0 for p in before + after):
            raise unsupported(node, "negative pads")
        constant = 0.0
        if value is not None:
            if not self.is_const(value):
                raise unsupported(node, "its constant value must be known at conversion")
            constant = float(self.array(value).ravel()[0]) if self.array(value).size else 0.0
        if self.is_const(x):
            np_mode = {"constant": "constant", "reflect": "reflect", "edge": "edge"}[mode]
            extra = {"constant_values": constant} if mode == "constant" else {}
            return np.pad(self.array(x), list(zip(before, after)), mode=np_mode, **extra)
        # The program pads the last dimensions; leading dimensions without padding are left out.
        first = 0
        while first < rank and before[first] == 0 and after[first] == 0:
            first += 1
        flat = []
        for a in range(first, rank):
            flat += [before[a], after[a]]
        if not flat:
            return x
        out_shape = [d + b + e for d, b, e in zip(shape, before, after)]
        arguments = [("x", x.name), ("pad", self.const(np.asarray(flat, np.int32), "pad")),
                     ("mode", self.text_constant(modes[mode], "pad_mode"))]
        if mode == "constant":
            arguments.append(("constant_val", self.const(np.float32(constant), "constant_val")))
        return self.emit(node, "pad", arguments, [(x.dtype, out_shape)])

    def op_Conv(self, node, inputs, attrs, env):
        x, w = inputs[0], inputs[1]
        b = inputs[2] if len(inputs) > 2 else None
        xs, ws = self.shape_of(x), self.shape_of(w)
        spatial = len(xs) - 2
        if spatial not in (1, 2) or self.is_const(x):
            raise unsupported(node, "convolution over %d spatial dimensions" % spatial)
        if attrs.get("auto_pad", "NOTSET") not in ("NOTSET", "VALID"):
            raise unsupported(node, "auto_pad %s" % attrs["auto_pad"])
        strides = list(attrs.get("strides", [1] * spatial))
        dilations = list(attrs.get("dilations", [1] * spatial))
        pads = list(attrs.get("pads", [0] * 2 * spatial))
        group = attrs.get("group", 1)
        pad = []
        for k in range(spatial):
            pad += [pads[k], pads[k + spatial]]
        out = [xs[0], ws[0]]
        for k in range(spatial):
            span = dilations[k] * (ws[2 + k] - 1) + 1
            out.append((xs[2 + k] + pad[2 * k] + pad[2 * k + 1] - span) // strides[k] + 1)
        pad_type = self.text_constant("custom", "pad_type")
        arguments = [("x", x.name), ("weight", self.name_of(w, "weight")), ("strides", self.const(np.asarray(strides, np.int32), "strides")),
                     ("pad_type", pad_type), ("pad", self.const(np.asarray(pad, np.int32), "pad")),
                     ("dilations", self.const(np.asarray(dilations, np.int32), "dilations")), ("groups", self.const(np.int32(group), "groups"))]
        if b is not None:
            arguments.insert(2, ("bias", self.name_of(b, "bias")))
        return self.emit(node, "conv", arguments, [(x.dtype, out)])

    def op_Gemm(self, node, inputs, attrs, env):
        a, b = inputs[0], inputs[1]
        c = inputs[2] if len(inputs) > 2 else None
        alpha, beta = attrs.get("alpha", 1.0), attrs.get("beta", 1.0)
        if attrs.get("transA", 0) or not self.is_const(b) or (c is not None and not self.is_const(c)):
            raise unsupported(node, "only x·Wᵀ + b with constant W and b is supported")
        weight = self.array(b)
        if not attrs.get("transB", 0):
            weight = weight.T
        rows = weight.shape[0]
        if c is not None and self.array(c).size not in (1, rows):
            raise unsupported(node, "the bias must hold one value per output")
        # Scaled weights are folded; the stored weight is used as it is when nothing scales it.
        if alpha == 1.0 and attrs.get("transB", 0) and isinstance(b, tuple):
            weight_name = self.name_of(b, "weight")
        else:
            weight_name = self.const((alpha * weight).astype(np.float32), "weight")
        arguments = [("x", a.name), ("weight", weight_name)]
        if c is not None:
            bias = np.broadcast_to(self.array(c).ravel(), (rows,))
            if beta == 1.0 and isinstance(c, tuple) and self.array(c).shape == (rows,):
                arguments.append(("bias", self.name_of(c, "bias")))
            else:
                arguments.append(("bias", self.const((beta * bias).astype(np.float32), "bias")))
        return self.emit(node, "linear", arguments, [(a.dtype, [a.shape[0], rows])])

    def op_MatMul(self, node, inputs, attrs, env):
        x, y = inputs
        if self.all_const(inputs):
            return np.matmul(self.array(x), self.array(y))
        xs, ys = list(self.shape_of(x)), list(self.shape_of(y))
        out = np.matmul(np.zeros([max(d, 1) for d in xs] if xs else [], np.float32), np.zeros(ys, np.float32)).shape
        return self.emit(node, "matmul", [("x", self.name_of(x, "x")), ("y", self.name_of(y, "y"))], [(self.dtype_of(x), out)])

    def _binary(self, node, inputs, mil, fold):
        x, y = inputs
        if self.all_const(inputs):
            return fold(self.array(x), self.array(y))
        shape = np.broadcast_shapes(self.shape_of(x), self.shape_of(y))
        dtype = self.dtype_of(x) if isinstance(x, Var) else self.dtype_of(y)
        if mil in ("equal", "not_equal", "less", "greater", "less_equal", "greater_equal"):
            out_type = np.bool_
        else:
            out_type = dtype
        # A constant operand takes the variable's type.
        names = []
        for v in (x, y):
            if isinstance(v, Var):
                names.append(v.name)
            elif isinstance(v, tuple):
                names.append(self.name_of(v, "operand"))
            else:
                names.append(self.const(self.array(v).astype(dtype), "operand"))
        return self.emit(node, mil, [("x", names[0]), ("y", names[1])], [(out_type, shape)])

    def op_Add(self, node, inputs, attrs, env):
        return self._binary(node, inputs, "add", np.add)

    def op_Sub(self, node, inputs, attrs, env):
        return self._binary(node, inputs, "sub", np.subtract)

    def op_Mul(self, node, inputs, attrs, env):
        return self._binary(node, inputs, "mul", np.multiply)

    def op_Div(self, node, inputs, attrs, env):
        if self.all_const(inputs):
            x, y = self.array(inputs[0]), self.array(inputs[1])
            return (x / y).astype(x.dtype) if x.dtype.kind == "f" else np.trunc(x / y).astype(x.dtype)
        if self.dtype_of(inputs[0]).kind != "f":
            raise unsupported(node, "integer division")
        return self._binary(node, inputs, "real_div", None)

    def op_Pow(self, node, inputs, attrs, env):
        return self._binary(node, inputs, "pow", lambda a, b: np.power(a, b).astype(a.dtype))

    def op_Max(self, node, inputs, attrs, env):
        if len(inputs) != 2:
            raise unsupported(node, "only two operands")
        return self._binary(node, inputs, "maximum", np.maximum)

    def op_Min(self, node, inputs, attrs, env):
        if len(inputs) != 2:
            raise unsupported(node, "only two operands")
        return self._binary(node, inputs, "minimum", np.minimum)

    def op_Equal(self, node, inputs, attrs, env):
        return self._binary(node, inputs, "equal", np.equal)

    def op_Less(self, node, inputs, attrs, env):
        return self._binary(node, inputs, "less", np.less)

    def op_Greater(self, node, inputs, attrs, env):
        return self._binary(node, inputs, "greater", np.greater)

    def _unary(self, node, inputs, mil, fold):
        x = inputs[0]
        if self.is_const(x):
            return fold(self.array(x)).astype(self.array(x).dtype)
        return self.emit(node, mil, [("x", x.name)], [(x.dtype, x.shape)])

    def op_Sqrt(self, node, inputs, attrs, env):
        return self._unary(node, inputs, "sqrt", np.sqrt)

    def op_Relu(self, node, inputs, attrs, env):
        return self._unary(node, inputs, "relu", lambda a: np.maximum(a, 0))

    def op_Sigmoid(self, node, inputs, attrs, env):
        return self._unary(node, inputs, "sigmoid", lambda a: 1 / (1 + np.exp(-a)))

    def op_Tanh(self, node, inputs, attrs, env):
        return self._unary(node, inputs, "tanh", np.tanh)

    def op_Exp(self, node, inputs, attrs, env):
        return self._unary(node, inputs, "exp", np.exp)

    def op_Log(self, node, inputs, attrs, env):
        return self._unary(node, inputs, "log", np.log)

    def op_Abs(self, node, inputs, attrs, env):
        return self._unary(node, inputs, "abs", np.abs)

    def op_Neg(self, node, inputs, attrs, env):
        x = inputs[0]
        if self.is_const(x):
            return -self.array(x)
        return self.emit(node, "mul", [("x", x.name), ("y", self.const(np.asarray(-1, dtype=x.dtype), "minus_one"))],
                         [(x.dtype, x.shape)])

    def _reduce(self, node, inputs, attrs, mil, fold, axes_input_since):
        x = inputs[0]
        axes = self._axes(node, inputs, attrs, axes_input_since)
        keep = bool(attrs.get("keepdims", 1))
        shape = list(self.shape_of(x))
        if not axes:
            if attrs.get("noop_with_empty_axes", 0):
                return x
            axes = list(range(len(shape)))
        axes = sorted(a + len(shape) if a < 0 else a for a in axes)
        if self.is_const(x):
            return fold(self.array(x), axis=tuple(axes), keepdims=keep)
        out = [1 if k in axes else d for k, d in enumerate(shape)] if keep else [d for k, d in enumerate(shape) if k not in axes]
        return self.emit(node, mil, [("x", x.name), ("axes", self.const(np.asarray(axes, np.int32), "axes")),
                                     ("keep_dims", self.const(np.bool_(keep), "keep_dims"))], [(x.dtype, out)])

    def op_ReduceMean(self, node, inputs, attrs, env):
        return self._reduce(node, inputs, attrs, "reduce_mean", np.mean, 18)

    def op_ReduceSum(self, node, inputs, attrs, env):
        return self._reduce(node, inputs, attrs, "reduce_sum", np.sum, 13)

    def op_ReduceMax(self, node, inputs, attrs, env):
        return self._reduce(node, inputs, attrs, "reduce_max", np.max, 18)

    def op_ReduceMin(self, node, inputs, attrs, env):
        return self._reduce(node, inputs, attrs, "reduce_min", np.min, 18)

    def op_If(self, node, inputs, attrs, env):
        cond = inputs[0]
        if not self.is_const(cond):
            raise ConversionError(
                "node %s: operation If is not supported: control flow is not converted, and its condition is not known "
                "at conversion (bind the inputs it depends on with --bind)" % node_label(node))
        branch = attrs["then_branch"] if bool(self.array(cond).ravel()[0]) else attrs["else_branch"]
        inner = dict(env)
        for init in branch.initializer:
            inner[init.name] = ("weight", init.name, numpy_helper.to_array(init))
        self.run_nodes(branch.node, inner, None)
        return [inner[o.name] for o in branch.output]

    def op_Loop(self, node, inputs, attrs, env):
        raise ConversionError("node %s: operation Loop is not supported: control flow is not converted" % node_label(node))

    def op_Scan(self, node, inputs, attrs, env):
        raise ConversionError("node %s: operation Scan is not supported: control flow is not converted" % node_label(node))


# ---------------------------------------------------------------------------
# Whole conversions.

def graph_inputs(model):
    initializers = {i.name for i in model.graph.initializer}
    return [i for i in model.graph.input if i.name not in initializers]


def input_var(program, value, fixed):
    tensor = value.type.tensor_type
    dtype = NP_TYPES.get(tensor.elem_type)
    if dtype is None:
        raise ConversionError("input \"%s\" has an unsupported element type" % value.name)
    dims = []
    for k, d in enumerate(tensor.shape.dim):
        if value.name in fixed:
            dims = fixed[value.name]
            break
        if d.HasField("dim_value"):
            dims.append(d.dim_value)
        else:
            raise ConversionError("input \"%s\" has an open dimension %d: give its shape with --input %s=..."
                                  % (value.name, k, value.name))
    if value.name in fixed and len(fixed[value.name]) != len(tensor.shape.dim):
        raise ConversionError("input \"%s\" has rank %d, not %d" % (value.name, len(tensor.shape.dim), len(fixed[value.name])))
    if mil_dtype(dtype) not in ("fp32", "fp16", "int32"):
        raise ConversionError("input \"%s\" of type %s cannot be a program input (bind it with --bind)" % (value.name, np.dtype(dtype)))
    name = program.fresh(value.name)
    return Var(name, dtype, dims)


def bound_value(model, name, text):
    for value in model.graph.input:
        if value.name == name:
            dtype = NP_TYPES.get(value.type.tensor_type.elem_type, np.float32)
            rank = len(value.type.tensor_type.shape.dim)
            array = np.asarray([float(t) for t in text.split(",")]).astype(dtype)
            return array.reshape(()) if rank == 0 and array.size == 1 else array
    raise ConversionError("--bind names \"%s\", which is not an input of the graph" % name)


def convert_plain(model, fixed, bound):
    program = Program()
    converter = Converter(model, program)
    env, inputs = {}, []
    for value in graph_inputs(model):
        if value.name in bound:
            env[value.name] = bound[value.name]
            continue
        var = input_var(program, value, fixed)
        env[value.name] = var
        inputs.append(var)
    converter.run_graph(model.graph, env)
    outputs = []
    for o in model.graph.output:
        value = env[o.name]
        if not isinstance(value, Var):
            raise ConversionError("output \"%s\" is a constant" % o.name)
        outputs.append((o.name, value))
    return program, inputs, rename_outputs(program, outputs)


def rename_outputs(program, outputs):
    """Outputs keep the graph's names: the variable that holds one is renamed, no copy is added."""
    names = []
    for wanted, var in outputs:
        target = re.sub(r"[^A-Za-z0-9_]", "_", wanted)
        if var.name != target:
            if target in program.names:
                raise ConversionError("output name \"%s\" is taken" % wanted)
            pattern = re.compile(r"(?<![A-Za-z0-9_])%s(?![A-Za-z0-9_])" % re.escape(var.name))
            program.lines = [pattern.sub(target, line) for line in program.lines]
            program.names.discard(var.name)
            program.names.add(target)
            var.name = target
        names.append(var)
    return names


# The detector's chunk interface.
CHUNK = 4096
CONTEXT = 64
HOP = 512
WINDOWS = CHUNK // HOP


def convert_vad_chunk(model, bound):
    program = Program()
    inputs = [i for i in graph_inputs(model) if i.name not in bound]
    audio = [i for i in inputs if len(i.type.tensor_type.shape.dim) == 2]
    state = [i for i in inputs if len(i.type.tensor_type.shape.dim) == 3]
    if len(audio) != 1 or len(state) != 1 or len(inputs) != 2:
        raise ConversionError("--vad-chunk needs a graph whose open inputs are samples [batch, n] and a state [2, batch, h]")
    hidden = state[0].type.tensor_type.shape.dim[2].dim_value
    if not hidden:
        raise ConversionError("the state's last dimension must be fixed")
    audio_in = Var(program.fresh("audio_input"), np.float32, [1, CONTEXT + CHUNK])
    hidden_in = Var(program.fresh("hidden_state"), np.float32, [1, hidden])
    cell_in = Var(program.fresh("cell_state"), np.float32, [1, hidden])
    # The state as the network takes it: [2, 1, h] = (hidden, cell).
    axes0 = program.constant(np.asarray([0], np.int32), "axes0")
    h3 = program.op("expand_dims", [("x", hidden_in.name), ("axes", axes0)], [("hidden3", np.float32, [1, 1, hidden])])[0]
    c3 = program.op("expand_dims", [("x", cell_in.name), ("axes", axes0)], [("cell3", np.float32, [1, 1, hidden])])[0]
    axis0 = program.constant(np.int32(0), "axis0")
    no = program.constant(np.bool_(False), "interleave")
    current = program.op("concat", [("values", [h3.name, c3.name]), ("axis", axis0), ("interleave", no)],
                         [("state_0", np.float32, [2, 1, hidden])])[0]
    probabilities = []
    for k in range(WINDOWS):
        begin = program.constant(np.asarray([0, HOP * k], np.int32), "begin_%d" % k)
        end = program.constant(np.asarray([1, HOP * k + HOP + CONTEXT], np.int32), "end_%d" % k)
        window = program.op("slice_by_index", [("x", audio_in.name), ("begin", begin), ("end", end)],
                            [("window_%d" % k, np.float32, [1, HOP + CONTEXT])])[0]
        env = dict(bound)
        env[audio[0].name] = window
        env[state[0].name] = current
        converter = Converter(model, program, prefix="w%d_" % k)
        converter.run_graph(model.graph, env)
        outs = [env[o.name] for o in model.graph.output]
        new_state = [v for v in outs if isinstance(v, Var) and list(v.shape) == [2, 1, hidden]]
        probability = [v for v in outs if isinstance(v, Var) and list(v.shape) == [1, 1]]
        if len(new_state) != 1 or len(probability) != 1:
            raise ConversionError("--vad-chunk needs outputs of shapes [1, 1] (probability) and [2, 1, %d] (state)" % hidden)
        probabilities.append(probability[0].name)
        current = new_state[0]
    axis1 = program.constant(np.int32(1), "axis1")
    joined = program.op("concat", [("values", probabilities), ("axis", axis1), ("interleave", no)],
                        [("probabilities", np.float32, [1, WINDOWS])])[0]
    vad_output = program.op("reduce_max", [("x", joined.name), ("axes", program.constant(np.asarray([1], np.int32), "axes1")),
                                           ("keep_dims", program.constant(np.bool_(True), "keep"))],
                            [("vad_output", np.float32, [1, 1])])[0]
    halves = program.op("split", [("x", current.name), ("split_sizes", program.constant(np.asarray([1, 1], np.int32), "halves")),
                                  ("axis", axis0)],
                        [("last_hidden", np.float32, [1, 1, hidden]), ("last_cell", np.float32, [1, 1, hidden])])
    shape = program.constant(np.asarray([1, hidden], np.int32), "state_shape")
    new_hidden = program.op("reshape", [("x", halves[0].name), ("shape", shape)], [("new_hidden_state", np.float32, [1, hidden])])[0]
    new_cell = program.op("reshape", [("x", halves[1].name), ("shape", shape)], [("new_cell_state", np.float32, [1, hidden])])[0]
    return program, [audio_in, hidden_in, cell_in], [vad_output, new_hidden, new_cell]


def feature_entry(var):
    kinds = {"fp32": "Float32", "fp16": "Float16", "int32": "Int32"}
    return {"name": var.name, "isOptional": "0", "type": "MultiArray", "dataType": kinds[mil_dtype(var.dtype)],
            "shape": "[" + ", ".join(str(d) for d in var.shape) + "]", "hasShapeFlexibility": "0"}


def write_bundle(bundle, program, inputs, outputs, source_path, opset, description):
    os.makedirs(os.path.join(bundle, "weights"), exist_ok=True)
    with open(os.path.join(bundle, "model.mil"), "w") as f:
        f.write(program.text(inputs, [o.name for o in outputs]))
    with open(os.path.join(bundle, "weights", "weight.bin"), "wb") as f:
        f.write(program.weight_bytes())
    with open(source_path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    schema_in = [feature_entry(v) for v in inputs]
    schema_out = [feature_entry(v) for v in outputs]
    metadata = [{
        "metadataOutputVersion": "3.0",
        "modelType": {"name": "MLModelType_mlProgram"},
        "author": "",
        "license": "",
        "shortDescription": description,
        "versionString": "",
        "userDefinedMetadata": {"converter": "onnx-to-mlprogram", "source": os.path.basename(source_path),
                                "sourceSHA256": digest, "sourceOpset": str(opset)},
        "defaultFunctionName": "main",
        "functions": [{"name": "main", "inputSchema": schema_in, "outputSchema": schema_out, "stateSchema": []}],
        "inputSchema": schema_in,
        "outputSchema": schema_out,
        "stateSchema": [],
    }]
    with open(os.path.join(bundle, "metadata.json"), "w") as f:
        json.dump(metadata, f, indent=2)
        f.write("\n")


def parse_dims(text):
    name, _, dims = text.partition("=")
    if not name or not dims:
        raise ConversionError("--input takes NAME=D0,D1,...")
    return name, [int(d) for d in dims.split(",")]


def main(argv=None):
    parser = argparse.ArgumentParser(description="Converts an ONNX graph into an ML-program bundle.")
    parser.add_argument("model")
    parser.add_argument("bundle")
    parser.add_argument("--input", action="append", default=[], help="NAME=D0,D1,...: fixes the shape of an input")
    parser.add_argument("--bind", action="append", default=[], help="NAME=V[,V...]: makes an input a constant")
    parser.add_argument("--vad-chunk", action="store_true", help="wrap a voice-activity network in the detector's chunk interface")
    args = parser.parse_args(argv)
    try:
        model = onnx.load(args.model)
        fixed = dict(parse_dims(t) for t in args.input)
        bound = {}
        for text in args.bind:
            name, _, value = text.partition("=")
            bound[name] = bound_value(model, name, value)
        if args.vad_chunk:
            program, inputs, outputs = convert_vad_chunk(model, bound)
            description = "%s in the voice activity detector's chunk interface" % os.path.basename(args.model)
        else:
            program, inputs, outputs = convert_plain(model, fixed, bound)
            description = "Converted from %s" % os.path.basename(args.model)
        opset = Converter(model, program).opset
        write_bundle(args.bundle, program, inputs, outputs, args.model, opset, description)
    except ConversionError as failure:
        print("onnx-to-mlprogram: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
