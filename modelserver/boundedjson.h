// A JSON decoder for request bodies that refuses, while reading, documents
// whose tree would cost far more memory than their text: deep nesting and
// swarms of tiny values such as "[],[],[]..." are stopped with a 4xx before
// they are built, and nothing of the decoder's English text reaches the user.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace zs {

struct JsonLimits {
    // Arrays and objects open at once. A delta of the user tree nests about
    // twenty deep (array, row, "nested", table at each of four levels).
    int maxDepth = 48;
    // The tree may take this many times the text's size in memory, plus
    // `slackBytes`. Real deltas take 6 to 7.2 times their text (every member
    // is a std::map node of 96 bytes); "[],[],..." would take 24 times.
    // See treeBytes() for what is counted.
    double bytesPerTextByte = 8.0;
    std::size_t slackBytes = 1 << 20;
};

// What building the tree of `text` costs, counted as the decoder counts it:
// the allocations of nlohmann::json's maps, vectors and strings as glibc
// rounds them. Exposed so tests and benches can size the bound on real data.
std::size_t treeBytes(const nlohmann::json& value);

// Parses `text`. Throws ServiceError with a Spanish message: 400 for text that
// is not JSON or nests too deep, 413 when the tree would outgrow its bound.
// `what` names the request in the server log, where the decoder's own message goes.
nlohmann::json parseBounded(std::string_view text, const JsonLimits& limits,
                            const std::string& what);

}  // namespace zs
