#include "platform/ml/MilOps.hpp"

#include <cmath>

#include "platform/ml/MLModelError.hpp"

namespace platform::mil {

std::string OpContext::where() const {
    return "line " + std::to_string(operation_.line) + ", " + operation_.type + ": ";
}

void OpContext::typeError(const std::string& message) const {
    throw MLModelError(MLModelError::Case::typeMismatch, where() + message);
}
void OpContext::shapeError(const std::string& message) const {
    throw MLModelError(MLModelError::Case::shapeMismatch, where() + message);
}
void OpContext::runtimeError(const std::string& message) const {
    if (!running_) throw MLModelError(MLModelError::Case::malformedProgram, where() + message);
    throw MLModelError(MLModelError::Case::predictionFailed, where() + message);
}
void OpContext::unsupported(const std::string& message) const {
    throw MLModelError(MLModelError::Case::unsupportedOperation, where() + message);
}

bool OpContext::has(std::string_view name) const { return inputs_.find(name) != inputs_.end(); }

const Tensor& OpContext::in(std::string_view name) const {
    auto it = inputs_.find(name);
    if (it == inputs_.end() || it->second.values.empty()) {
        throw MLModelError(MLModelError::Case::malformedProgram, where() + "missing argument \"" + std::string(name) + "\"");
    }
    if (it->second.isList || it->second.values.size() != 1) {
        throw MLModelError(MLModelError::Case::malformedProgram, where() + "argument \"" + std::string(name) + "\" must be one value");
    }
    return *it->second.values.front();
}

const Tensor* OpContext::opt(std::string_view name) const { return has(name) ? &in(name) : nullptr; }

std::vector<const Tensor*> OpContext::list(std::string_view name) const {
    auto it = inputs_.find(name);
    if (it == inputs_.end()) {
        throw MLModelError(MLModelError::Case::malformedProgram, where() + "missing argument \"" + std::string(name) + "\"");
    }
    return it->second.values;
}

std::string OpContext::variableName(std::string_view name) const {
    auto it = inputs_.find(name);
    if (it == inputs_.end() || it->second.names.empty()) return {};
    return it->second.names.front();
}

const Tensor& OpContext::data(std::string_view name) const {
    const Tensor& t = in(name);
    if (!t.hasData()) throw NeedsRuntimeData{};
    return t;
}

std::vector<std::int64_t> OpContext::ints(std::string_view name) const {
    const Tensor& t = data(name);
    if (!isInteger(t.dtype) && t.dtype != DType::bool_) typeError("argument \"" + std::string(name) + "\" must be integers");
    std::vector<std::int64_t> out(static_cast<std::size_t>(t.count()));
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = (*t.i)[k];
    return out;
}

std::optional<std::vector<std::int64_t>> OpContext::optionalInts(std::string_view name) const {
    if (!has(name)) return std::nullopt;
    return ints(name);
}

std::int64_t OpContext::integer(std::string_view name, std::optional<std::int64_t> fallback) const {
    if (!has(name)) {
        if (fallback) return *fallback;
        (void)in(name);
    }
    auto values = ints(name);
    if (values.size() != 1) shapeError("argument \"" + std::string(name) + "\" must be one integer");
    return values[0];
}

bool OpContext::flag(std::string_view name, bool fallback) const {
    if (!has(name)) return fallback;
    const Tensor& t = data(name);
    if (t.dtype != DType::bool_) typeError("argument \"" + std::string(name) + "\" must be a Boolean");
    if (t.count() != 1) shapeError("argument \"" + std::string(name) + "\" must be one Boolean");
    return (*t.i)[0] != 0;
}

std::vector<bool> OpContext::flags(std::string_view name) const {
    const Tensor& t = data(name);
    if (t.dtype != DType::bool_) typeError("argument \"" + std::string(name) + "\" must be Booleans");
    std::vector<bool> out;
    for (auto v : *t.i) out.push_back(v != 0);
    return out;
}

double OpContext::real(std::string_view name, std::optional<double> fallback) const {
    if (!has(name)) {
        if (fallback) return *fallback;
        (void)in(name);
    }
    const Tensor& t = data(name);
    if (t.dtype == DType::string) typeError("argument \"" + std::string(name) + "\" must be a number");
    if (t.count() != 1) shapeError("argument \"" + std::string(name) + "\" must be one number");
    return t.at(0);
}

std::string OpContext::text(std::string_view name, std::optional<std::string> fallback) const {
    if (!has(name)) {
        if (fallback) return *fallback;
        (void)in(name);
    }
    const Tensor& t = data(name);
    if (t.dtype != DType::string || !t.s) typeError("argument \"" + std::string(name) + "\" must be a string");
    return *t.s;
}

std::int64_t normalizeAxis(const OpContext& c, std::int64_t axis, std::int64_t rank) {
    const std::int64_t normalized = axis < 0 ? axis + rank : axis;
    if (normalized < 0 || normalized >= rank) {
        c.shapeError("axis " + std::to_string(axis) + " is outside rank " + std::to_string(rank));
    }
    return normalized;
}

Shape broadcastShapes(const OpContext& c, const Shape& a, const Shape& b) {
    const std::size_t rank = std::max(a.size(), b.size());
    Shape out(rank, 1);
    for (std::size_t k = 0; k < rank; ++k) {
        const std::int64_t da = k < rank - a.size() ? 1 : a[k - (rank - a.size())];
        const std::int64_t db = k < rank - b.size() ? 1 : b[k - (rank - b.size())];
        if (da == db) out[k] = da;
        else if (da == 1) out[k] = db;
        else if (db == 1) out[k] = da;
        else if (da < 0) out[k] = db;
        else if (db < 0) out[k] = da;
        else c.shapeError("shapes " + shapeText(a) + " and " + shapeText(b) + " do not broadcast");
    }
    return out;
}

namespace {

const std::vector<OpDefinition>& registry() {
    static const std::vector<OpDefinition> definitions = [] {
        std::vector<OpDefinition> all;
        registerTensorOperations(all);
        registerMathOperations(all);
        registerNetworkOperations(all);
        registerConstantOperations(all);
        return all;
    }();
    return definitions;
}

}  // namespace

const OpDefinition* findOperation(std::string_view name, int opset) {
    for (const auto& def : registry()) {
        if (name == def.name && opset >= def.since && opset <= def.until) return &def;
    }
    return nullptr;
}

bool knowsOperation(std::string_view name) {
    for (const auto& def : registry()) {
        if (name == def.name) return true;
    }
    return false;
}

}  // namespace platform::mil
