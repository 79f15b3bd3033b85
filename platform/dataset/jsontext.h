// Writing JSON text by hand where building a document would cost too much:
// the packets the engine writes and the ones the model server streams from
// its database share these, so both speak exactly the same escapes.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace ds {

// A JSON string: quotes, backslashes and control characters escaped, the
// rest copied as UTF-8.
void appendJsonString(std::string& out, std::string_view utf8);
void appendJsonString(std::string& out, const QString& text);

}  // namespace ds
