#include "common/json/json_reader.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "common/json/parse_error.h"

namespace quillmar::json {

namespace {

using Json = nlohmann::json;

// A byte iterator that publishes how far the parser has read, so that checks made while parsing
// can name their position the way the parser's own errors do.
class CursorIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CursorIterator(const char* at, const char** cursor) : at_(at), cursor_(cursor) {}
    reference operator*() const { return *at_; }
    CursorIterator& operator++() {
        *cursor_ = ++at_;
        return *this;
    }
    CursorIterator operator++(int) {
        CursorIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CursorIterator& other) const { return at_ == other.at_; }

  private:
    const char* at_;
    const char** cursor_;
};

std::string position_text(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + ", column " + std::to_string(offset - line_start);
}

std::string describe_parse_error(const std::string& what, const std::string& last_token) {
    ParseErrorText parts = split_parse_error(what, last_token);
    if (parts.position.empty()) return std::move(parts.what);
    return parts.what + " at " + parts.position;
}

// What a value turned out to be, for type checks of record members. Described only on a mismatch.
struct FoundValue {
    enum class Kind { null, boolean, negative, non_negative, floating, string, array, object } kind;
    bool boolean = false;
    std::int64_t negative = 0;
    std::uint64_t non_negative = 0;
    double floating = 0;
};

std::string shown(const FoundValue& found) {
    using Kind = FoundValue::Kind;
    switch (found.kind) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return found.boolean ? "boolean `true`" : "boolean `false`";
        case Kind::negative:
            return "integer `" + std::to_string(found.negative) + "`";
        case Kind::non_negative:
            return "integer `" + std::to_string(found.non_negative) + "`";
        case Kind::floating:
            // The value as the writer gives it, not the text read: that may be megabytes long.
            return "floating point `" + Json(found.floating).dump() + "`";
        case Kind::string:
            return "string";  // never its text: it may be a secret
        case Kind::array:
            return "array";
        case Kind::object:
            return "object";
    }
    return "value";
}

// The description of a member value that does not fit its rule, or none when it fits.
std::optional<std::string> member_mismatch(MemberType type, const FoundValue& found) {
    using Kind = FoundValue::Kind;
    bool fits = false;
    bool right_type = false;
    std::string_view expected;
    switch (type) {
        case MemberType::any:
            return std::nullopt;
        case MemberType::string:
            fits = found.kind == Kind::string;
            expected = "a string";
            break;
        case MemberType::optional_string:
            fits = found.kind == Kind::string || found.kind == Kind::null;
            expected = "a string or null";
            break;
        case MemberType::boolean:
            fits = found.kind == Kind::boolean;
            expected = "a boolean";
            break;
        case MemberType::u32:
            // "-0" is read as a negative integer of value 0.
            right_type = found.kind == Kind::negative || found.kind == Kind::non_negative;
            fits = (found.kind == Kind::non_negative && found.non_negative <= UINT32_MAX) ||
                   (found.kind == Kind::negative && found.negative == 0);
            expected = "an unsigned 32-bit integer";
            break;
    }
    if (fits) return std::nullopt;
    return (right_type ? "invalid value: " : "invalid type: ") + shown(found) + ", expected " +
           std::string(expected);
}

// Builds the value through nlohmann's own DOM builder while keeping the depth, and, for records,
// the member rules.
class GuardedDomBuilder {
  public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;
    using Kind = FoundValue::Kind;

    GuardedDomBuilder(Json& root, std::string_view text, const char* const* cursor,
                      std::optional<std::span<const MemberRule>> rules,
                      std::span<NumberText> number_texts)
        : dom_(root, false),
          text_(text),
          cursor_(cursor),
          rules_(rules),
          number_texts_(number_texts) {
        for (const NumberText& wanted : number_texts_)
            path_depth_ = std::max(path_depth_, wanted.path.size());
        keys_.resize(path_depth_);
        in_object_.resize(path_depth_);
    }

    const std::string& error() const { return error_; }

    bool null() { return accept({.kind = Kind::null}) && dom_.null(); }
    bool boolean(bool value) {
        return accept({.kind = Kind::boolean, .boolean = value}) && dom_.boolean(value);
    }
    bool number_integer(number_integer_t value) {
        return accept({.kind = Kind::negative, .negative = value}) && dom_.number_integer(value);
    }
    bool number_unsigned(number_unsigned_t value) {
        return accept({.kind = Kind::non_negative, .non_negative = value}) &&
               dom_.number_unsigned(value);
    }
    bool number_float(number_float_t value, const string_t& text) {
        return accept({.kind = Kind::floating, .floating = value}) &&
               dom_.number_float(value, text);
    }
    bool string(string_t& value) { return accept({.kind = Kind::string}) && dom_.string(value); }
    bool binary(binary_t& value) { return dom_.binary(value); }

    bool start_object(std::size_t size) {
        return open({.kind = Kind::object}) && dom_.start_object(size);
    }
    bool start_array(std::size_t size) {
        return open({.kind = Kind::array}) && dom_.start_array(size);
    }
    bool end_object() {
        if (rules_ && depth_ == 1 && !check_required()) return false;
        --depth_;
        return dom_.end_object();
    }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool key(string_t& name) {
        if (rules_ && depth_ == 1 && !note_member(name)) return false;
        if (depth_ >= 1 && static_cast<std::size_t>(depth_) <= path_depth_)
            keys_[depth_ - 1] = name;
        return dom_.key(name);
    }

    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& ex) {
        // nlohmann's overflow message quotes the whole number; only its place is given here.
        error_ = ex.id == 406 ? "number overflow" + position_text(text_, position)
                              : describe_parse_error(ex.what(), last_token);
        return dom_.parse_error(position, last_token, ex);
    }

  private:
    std::size_t offset() const { return static_cast<std::size_t>(*cursor_ - text_.data()); }

    bool fail(std::string description, std::size_t at) {
        error_ = std::move(description) + position_text(text_, at);
        return false;
    }

    // A value just read. A number's end is only known once the parser has read one byte past it.
    bool accept(const FoundValue& found) {
        const bool is_number = found.kind == Kind::negative || found.kind == Kind::non_negative ||
                               found.kind == Kind::floating;
        std::size_t at = offset();
        if (is_number && at > 0 && (text_[at - 1] < '0' || text_[at - 1] > '9')) --at;
        if (path_depth_ > 0) note_number_text(is_number, at);
        if (!rules_) return true;
        if (depth_ == 0) return fail("invalid type: " + shown(found) + ", expected an object", at);
        if (depth_ != 1 || !pending_) return true;
        const MemberRule& rule = (*rules_)[*pending_];
        pending_.reset();
        if (auto mismatch = member_mismatch(rule.type, found)) return fail(*mismatch, at);
        return true;
    }

    bool open(const FoundValue& found) {
        if (depth_ >= kMaxJsonDepth) {
            return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels",
                        offset());
        }
        if (rules_ && !(depth_ == 0 && found.kind == Kind::object) && !accept(found)) return false;
        if (path_depth_ > 0) note_number_text(false, offset());
        if (static_cast<std::size_t>(depth_) < path_depth_) {
            in_object_[depth_] = found.kind == Kind::object;
            keys_[depth_].clear();
        }
        ++depth_;
        return true;
    }

    // Keeps the text of a number that stands at a wanted path; a later value at the same path (a
    // member given twice) replaces it, as it does in the value.
    void note_number_text(bool is_number, std::size_t end) {
        const auto depth = static_cast<std::size_t>(depth_);
        if (depth == 0 || depth > path_depth_) return;
        for (NumberText& wanted : number_texts_) {
            if (wanted.path.size() != depth) continue;
            bool here = true;
            for (std::size_t i = 0; i < depth && here; ++i)
                here = in_object_[i] && keys_[i] == wanted.path[i];
            if (!here) continue;
            wanted.text.reset();
            if (!is_number) continue;
            // A number is made of these characters only, and none of them can precede it.
            std::size_t start = end;
            while (start > 0 && std::string_view("0123456789+-.eE").find(text_[start - 1]) !=
                                    std::string_view::npos)
                --start;
            wanted.text = std::string(text_.substr(start, end - start));
        }
    }

    bool note_member(const std::string& name) {
        for (std::size_t i = 0; i < rules_->size(); ++i) {
            if ((*rules_)[i].name != name) continue;
            if (seen_ & (std::uint64_t{1} << i))
                return fail("duplicate field `" + name + "`", offset());
            seen_ |= std::uint64_t{1} << i;
            pending_ = i;
            return true;
        }
        pending_.reset();
        return true;
    }

    bool check_required() {
        for (std::size_t i = 0; i < rules_->size(); ++i) {
            const MemberRule& rule = (*rules_)[i];
            if (rule.required && !(seen_ & (std::uint64_t{1} << i))) {
                return fail("missing field `" + std::string(rule.name) + "`", offset());
            }
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::string_view text_;
    const char* const* cursor_;
    std::optional<std::span<const MemberRule>> rules_;
    std::string error_;
    int depth_ = 0;
    std::uint64_t seen_ = 0;  // one bit per rule
    std::optional<std::size_t> pending_;
    std::span<NumberText> number_texts_;
    std::size_t path_depth_ = 0;     // the longest path of `number_texts_`
    std::vector<std::string> keys_;  // the member being read at each depth up to `path_depth_`
    std::vector<bool> in_object_;    // whether the container at that depth is an object
};

std::expected<Json, std::string> read_guarded(std::string_view text,
                                              std::optional<std::span<const MemberRule>> rules,
                                              std::span<NumberText> number_texts) {
    // nlohmann skips a byte-order mark silently; here it is the unexpected first character.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected("syntax error while parsing value - unexpected byte-order mark" +
                               position_text(text, 1));
    }
    const char* cursor = text.data();
    Json root;
    GuardedDomBuilder builder(root, text, &cursor, rules, number_texts);
    const bool parsed =
        Json::sax_parse(CursorIterator(text.data(), &cursor),
                        CursorIterator(text.data() + text.size(), &cursor), &builder);
    // nlohmann's lexer takes a NUL byte for the end of the text; here it is a character like any
    // other, so what follows it is trailing data, not ignored.
    const std::size_t read = static_cast<std::size_t>(cursor - text.data());
    const bool stopped_at_nul = read > 0 && text[read - 1] == '\0';
    if (parsed && stopped_at_nul) {
        return std::unexpected(
            "syntax error while parsing value - unexpected NUL byte; expected end of input" +
            position_text(text, read));
    }
    if (!parsed) {
        std::string error = builder.error().empty()
                                ? "invalid JSON text" + position_text(text, read)
                                : builder.error();
        constexpr std::string_view end_of_input = "unexpected end of input";
        if (const auto at = error.find(end_of_input); stopped_at_nul && at != std::string::npos)
            error.replace(at, end_of_input.size(), "unexpected NUL byte");
        return std::unexpected(std::move(error));
    }
    return root;
}

}  // namespace

ParseErrorText split_parse_error(std::string_view message, std::string_view last_token) {
    std::string text(message);
    const std::string last_read = "; last read: '" + std::string(last_token) + "'";
    if (const auto at = text.find(last_read); at != std::string::npos)
        text.erase(at, last_read.size());
    if (text.starts_with("[json.exception.")) {
        if (const auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
    }
    const std::string_view lead = "parse error at ";
    if (!text.starts_with(lead)) return {std::move(text), {}};
    const auto colon = text.find(": ", lead.size());
    if (colon == std::string::npos) return {std::move(text), {}};
    return {text.substr(colon + 2), text.substr(lead.size(), colon - lead.size())};
}

std::expected<Json, std::string> read_json(std::string_view text,
                                           std::span<NumberText> number_texts) {
    return read_guarded(text, std::nullopt, number_texts);
}

std::expected<Json, std::string> read_json_record(std::string_view text,
                                                  std::span<const MemberRule> rules) {
    return read_guarded(text, rules, {});
}

}  // namespace quillmar::json
