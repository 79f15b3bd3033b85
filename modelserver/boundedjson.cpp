#include "boundedjson.h"

#include "observe.h"

#include "util.h"

#include <malloc.h>

#include <cstdio>
#include <vector>

namespace zs {

using nlohmann::json;

namespace {

// glibc hands out chunks of the request plus an 8-byte header, in steps of 16,
// never less than 32 bytes.
constexpr std::size_t chunk(std::size_t n) {
    const std::size_t c = (n + 8 + 15) & ~std::size_t{15};
    return c < 32 ? 32 : c;
}

// libstdc++ keeps up to 15 characters inside the string object itself.
constexpr std::size_t stringHeap(std::size_t length) {
    return length > 15 ? chunk(length + 1) : 0;
}

constexpr std::size_t kString = chunk(sizeof(json::string_t));  // a string value's object
constexpr std::size_t kArray = chunk(sizeof(json::array_t));
constexpr std::size_t kObject = chunk(sizeof(json::object_t));
// A map node: the tree links (32 bytes), the key string and the value.
constexpr std::size_t kMember = chunk(32 + sizeof(json::string_t) + sizeof(json));
// A vector slot, with the spare room of doubling and the moment of a
// reallocation, when the old and the new storage are both held.
constexpr std::size_t kElement = 2 * sizeof(json) + sizeof(json) / 2;

std::size_t valueBytes(const json& v) {
    switch (v.type()) {
        case json::value_t::string:
            return kString + stringHeap(v.get_ref<const json::string_t&>().size());
        case json::value_t::array: {
            std::size_t n = kArray;
            for (const json& e : v) n += kElement + valueBytes(e);
            return n;
        }
        case json::value_t::object: {
            std::size_t n = kObject;
            for (const auto& [key, e] : v.items())
                n += kMember + stringHeap(key.size()) + valueBytes(e);
            return n;
        }
        default:
            return 0;
    }
}

class Refused : public std::exception {};

// Builds the tree as nlohmann's own DOM parser does, counting what each value
// costs and stopping as soon as a bound is crossed.
class BoundedBuilder : public nlohmann::json_sax<json> {
  public:
    BoundedBuilder(const JsonLimits& limits, std::size_t budget)
        : limits_(limits), budget_(budget) {}

    json root;
    enum class Stop { None, Depth, Size, Syntax } stop = Stop::None;
    std::string detail;

    bool null() override { return place(nullptr, 0); }
    bool boolean(bool v) override { return place(v, 0); }
    bool number_integer(number_integer_t v) override { return place(v, 0); }
    bool number_unsigned(number_unsigned_t v) override { return place(v, 0); }
    bool number_float(number_float_t v, const string_t&) override { return place(v, 0); }
    bool string(string_t& v) override {
        // The lexer's buffer held the text too; count the longest once.
        if (v.size() > longest_) {
            if (!spend(stringHeap(v.size()) - stringHeap(longest_))) return false;
            longest_ = v.size();
        }
        const std::size_t cost = kString + stringHeap(v.size());
        return place(std::move(v), cost);
    }
    bool binary(binary_t&) override { return refuse(Stop::Syntax); }

    bool start_object(std::size_t) override { return open(json::value_t::object, kObject); }
    bool key(string_t& k) override {
        json::object_t& object = *stack_.back()->get_ptr<json::object_t*>();
        auto [it, inserted] = object.try_emplace(std::move(k));
        if (inserted && !spend(kMember + stringHeap(it->first.size()))) return false;
        member_ = &it->second;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::value_t::array, kArray); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        detail = e.what();
        return refuse(Stop::Syntax);
    }

  private:
    bool spend(std::size_t bytes) {
        spent_ += bytes;
        return spent_ <= budget_ || refuse(Stop::Size);
    }
    bool refuse(Stop why) {
        if (stop == Stop::None) stop = why;
        return false;
    }

    // Puts a value where the parser stands: the root, the next element of the
    // open array, or the member whose key was just read.
    template <class Value>
    json* put(Value&& v) {
        if (stack_.empty()) {
            root = json(std::forward<Value>(v));
            return &root;
        }
        json& top = *stack_.back();
        if (top.is_array()) {
            json::array_t& a = *top.get_ptr<json::array_t*>();
            a.emplace_back(std::forward<Value>(v));
            return &a.back();
        }
        *member_ = json(std::forward<Value>(v));
        return member_;
    }
    template <class Value>
    bool place(Value&& v, std::size_t cost) {
        const bool element = !stack_.empty() && stack_.back()->is_array();
        if (!spend(cost + (element ? kElement : 0))) return false;
        put(std::forward<Value>(v));
        return true;
    }
    bool open(json::value_t type, std::size_t cost) {
        if (static_cast<int>(stack_.size()) >= limits_.maxDepth) return refuse(Stop::Depth);
        const bool element = !stack_.empty() && stack_.back()->is_array();
        if (!spend(cost + (element ? kElement : 0))) return false;
        stack_.push_back(put(type));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    const JsonLimits& limits_;
    std::size_t budget_;
    std::size_t spent_ = 0;
    std::size_t longest_ = 0;
    std::vector<json*> stack_;
    json* member_ = nullptr;
};

}  // namespace

std::size_t treeBytes(const json& value) {
    return valueBytes(value);
}

json parseBounded(std::string_view text, const JsonLimits& limits, const std::string& what) {
    const auto budget =
        static_cast<std::size_t>(limits.bytesPerTextByte * static_cast<double>(text.size())) +
        limits.slackBytes;
    BoundedBuilder::Stop stop;
    std::string detail;
    {
        BoundedBuilder builder(limits, budget);
        bool ok = false;
        try {
            ok = json::sax_parse(text.begin(), text.end(), &builder);
        } catch (const json::exception& e) {
            // The SAX parser reports through parse_error(); anything thrown is a
            // malformed number or string it could not even tokenize.
            builder.detail = e.what();
            builder.stop = BoundedBuilder::Stop::Syntax;
        }
        if (ok && builder.stop == BoundedBuilder::Stop::None) return std::move(builder.root);
        stop = builder.stop;
        detail = std::move(builder.detail);
    }
    // The half-built tree is gone; hand its pages back rather than keep a
    // refused body's worth of memory for good.
    if (text.size() > (1u << 20)) malloc_trim(0);
    switch (stop) {
        case BoundedBuilder::Stop::Depth:
            logLine(Level::Warning,
                    {{"msg", "JSON de más de " + std::to_string(limits.maxDepth) + " niveles"},
                     {"path", what}});
            throw ServiceError(400, "El cuerpo de la petición anida demasiados niveles (más de " +
                                        std::to_string(limits.maxDepth) + ")");
        case BoundedBuilder::Stop::Size:
            logLine(Level::Warning, {{"msg", "JSON de " + std::to_string(text.size()) +
                                                 " bytes excede la memoria permitida (" +
                                                 std::to_string(budget) + ")"},
                                     {"path", what}});
            throw ServiceError(413,
                               "El cuerpo de la petición tiene demasiados elementos para su "
                               "tamaño; no se procesó");
        default:
            // The parser quotes the text it stopped at ("last read: ..."), which
            // may be part of a password: only where it stopped is kept.
            logLine(Level::Warning, {{"msg", "JSON inválido"},
                                     {"path", what},
                                     {"detail", detail.substr(0, detail.find("; last read"))}});
            throw ServiceError(400, "El cuerpo de la petición no es JSON válido");
    }
}

}  // namespace zs
