// The contract as its readers see it: docs/protocol.md documents exactly the
// declared providers and methods, with their parameters and result fields,
// and the model server serves every one of them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "layouts.h"
#include "methods.h"
#include "protocol/contract.h"

namespace {

// A name with its kind as the page gives it; size -1 when the page leaves it out.
struct Documented {
    std::string name, kind;
    int size = -1;
    bool operator==(const Documented&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Documented& d) {
    return o << d.name << ' ' << d.kind << '(' << d.size << ')';
}

std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> out;
    std::stringstream in(row.substr(1));
    std::string cell;
    while (std::getline(in, cell, '|')) out.push_back(cell);
    return out;
}

// The rows of the page's table whose first cell names something starting with `prefix`,
// by that name.
std::map<std::string, std::vector<std::string>> tableRows(const std::string& prefix) {
    std::ifstream file(ZANJETA_PROTOCOL_DOC);
    EXPECT_TRUE(file) << ZANJETA_PROTOCOL_DOC;
    std::map<std::string, std::vector<std::string>> out;
    const std::regex first("^\\s*`([^`]+)`\\s*$");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("| `" + prefix, 0) != 0) continue;
        std::vector<std::string> c = cells(line);
        std::smatch m;
        if (std::regex_match(c[0], m, first)) out[m[1]] = c;
    }
    return out;
}

// "`ini`, `fin` datetime, `ETAPA` text(51) (the stage)" -> ini datetime, fin datetime,
// ETAPA text 51. Remarks in parentheses are not part of the list, nor, in a result
// (`result`), whatever follows a ';' or a ':'; a name the page leaves without a kind
// comes out with kind "?".
std::vector<Documented> nameList(std::string text, bool result = false) {
    text = std::regex_replace(text, std::regex("text \\(any length\\)"), "text#0");
    text = std::regex_replace(text, std::regex("text\\((\\d+)\\)"), "text#$1");
    const std::regex remark("\\([^()]*\\)");
    while (std::regex_search(text, remark)) text = std::regex_replace(text, remark, "");
    if (result) text = text.substr(0, text.find_first_of(";:"));
    std::vector<Documented> out;
    size_t pending = 0;
    const std::regex token("`(\\w+)`|\\b(text|int32|double|datetime|boolean)(?:#(\\d+))?\\b");
    for (std::sregex_iterator it(text.begin(), text.end(), token), end; it != end; ++it) {
        const std::smatch& m = *it;
        if (m[1].matched) {
            out.push_back({m[1], "?", -1});
            continue;
        }
        for (; pending < out.size(); ++pending) {
            out[pending].kind = m[2];
            if (m[3].matched) out[pending].size = std::stoi(m[3]);
        }
    }
    return out;
}

std::vector<Documented> declared(std::span<const protocol::Param> params, bool withSize) {
    std::vector<Documented> out;
    for (const protocol::Param& p : params)
        out.push_back({std::string(p.name), std::string(p.kind), withSize ? p.size : -1});
    return out;
}

std::vector<Documented> declared(const protocol::Record& r) {
    std::vector<Documented> out;
    for (const protocol::Field& f : r.fields)
        out.push_back({std::string(f.name), ds::wireNameLatin1(f.kind),
                       f.kind == protocol::Kind::Text ? f.size : -1});
    return out;
}

// The page gives a size only where it matters to a client; compare sizes where it does.
std::vector<Documented> sizesAsDocumented(std::vector<Documented> decl,
                                          const std::vector<Documented>& doc) {
    for (size_t i = 0; i < decl.size() && i < doc.size(); ++i)
        if (doc[i].size < 0) decl[i].size = -1;
    return decl;
}

void nestedNames(const protocol::Record& r, std::set<std::string>& out) {
    for (const protocol::Field& f : r.fields)
        if (f.nested) {
            out.insert(std::string(f.name));
            nestedNames(*f.nested, out);
        }
}

TEST(Contract, ThePageListsEveryProviderWithItsParametersAndNestedSets) {
    auto rows = tableRows("dsp");
    for (const protocol::Provider& p : protocol::providers()) {
        SCOPED_TRACE(std::string(p.name));
        const auto row = rows.find(std::string(p.name));
        ASSERT_NE(row, rows.end()) << "not documented";
        ASSERT_GE(row->second.size(), 4u);
        const std::string& params = row->second[1];
        if (p.params.empty())
            EXPECT_EQ(std::regex_replace(params, std::regex("\\s"), ""), "none");
        else
            EXPECT_EQ(nameList(params), declared(p.params, true));
        // The packet column names the nested sets the provider delivers, every one.
        std::set<std::string> documented, delivered;
        const std::string& packet = row->second[3];
        const std::regex dts("`(dts\\w+)`");
        for (std::sregex_iterator it(packet.begin(), packet.end(), dts), end; it != end; ++it)
            documented.insert((*it)[1]);
        nestedNames(*p.packet, delivered);
        EXPECT_EQ(documented, delivered);
        rows.erase(row);
    }
    for (const auto& [name, row] : rows) ADD_FAILURE() << name << " is documented, not declared";
}

TEST(Contract, ThePageListsEveryMethodWithItsParametersAndResult) {
    auto rows = tableRows("TsmModulo.");
    for (const protocol::Method& m : protocol::methods()) {
        SCOPED_TRACE(std::string(m.name));
        const auto row = rows.find(std::string(m.name));
        ASSERT_NE(row, rows.end()) << "not documented";
        ASSERT_GE(row->second.size(), 3u);
        std::string inputs = row->second[1];
        std::smatch same;
        if (std::regex_search(inputs, same, std::regex("^\\s*as `(\\w+)`\\s*$"))) {
            const protocol::Method* other = protocol::findMethod("TsmModulo." + same[1].str());
            ASSERT_NE(other, nullptr) << inputs;
            EXPECT_TRUE(
                std::ranges::equal(declared(other->params, false), declared(m.params, false)));
        } else if (m.params.empty()) {
            EXPECT_EQ(std::regex_replace(inputs, std::regex("\\s"), ""), "none");
        } else {
            const std::vector<Documented> doc = nameList(inputs);
            EXPECT_EQ(doc, sizesAsDocumented(declared(m.params, true), doc));
        }

        const std::string& result = row->second[2];
        std::smatch layoutOf;
        if (!m.result) {
            EXPECT_EQ(result.rfind(" scalar " + std::string(m.scalarKind), 0), 0u) << result;
        } else if (std::regex_search(result, layoutOf,
                                     std::regex("^\\s*packet of the `(\\w+)` layout"))) {
            const protocol::Method* other = protocol::findMethod("TsmModulo." + layoutOf[1].str());
            ASSERT_NE(other, nullptr) << result;
            EXPECT_EQ(other->result, m.result);
        } else {
            ASSERT_EQ(result.rfind(" packet ", 0), 0u) << result;
            const std::vector<Documented> doc = nameList(result, true);
            EXPECT_EQ(doc, sizesAsDocumented(declared(*m.result), doc));
        }
        rows.erase(row);
    }
    for (const auto& [name, row] : rows) ADD_FAILURE() << name << " is documented, not declared";
}

// A declaration without its server side would be documented, sent by the client and
// answered 404.
TEST(Contract, TheServerServesEveryDeclaredProviderAndMethod) {
    for (const protocol::Provider& p : protocol::providers()) {
        const zs::ProviderDef* served = zs::findProvider(std::string(p.name));
        ASSERT_NE(served, nullptr) << p.name;
        EXPECT_EQ(served->root->fields.size(), p.packet->fields.size()) << p.name;
    }
    EXPECT_EQ(zs::providers().size(), protocol::providers().size());
    for (const protocol::Method& m : protocol::methods()) {
        EXPECT_TRUE(zs::serves(m)) << m.name;
        if (m.result) {
            EXPECT_EQ(zs::resultLayout(m).fields.size(), m.result->fields.size());
        }
    }
}

}  // namespace
