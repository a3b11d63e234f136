#pragma once
// Reading an enumeration stored as its raw text; an unknown text fails the
// row's decoding.

#include "core/database/DatabaseError.hpp"
#include "core/database/Row.hpp"

#include "base/EnumTable.hpp"

#include <string>
#include <string_view>

namespace tolvane {

template <class E>
E rawValueColumn(const Row& row, std::string_view column, std::string_view typeName) {
    const std::string text = row.text(column);
    if (const auto value = fromRaw<E>(text)) return *value;
    throw RowDecodingError(std::string(column), std::string(typeName), "'" + text + "'");
}

}  // namespace tolvane
