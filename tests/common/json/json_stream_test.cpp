#include "common/json/json_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace quillmar::json {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 3> kTop = {"id", "list", "inner"};
constexpr std::array<std::string_view, 1> kInner = {"values"};

// Walks {"id", "list": [...], "inner": {"values": [...]}}, the lists element by element, and
// notes every value handed over as "PATH=VALUE". A value equal to "refuse" is refused; a refused
// container is placed where it opens, a scalar where it ends (the parser reports it there).
class Recorder final : public StreamHandler {
  public:
    Shape shape(const StreamPath& at) override {
        if (at.depth() == 0) return Shape::object(kTop);
        if (at.depth() == 1 && at.name(0) == "inner") return Shape::object(kInner);
        if (at.depth() == 1 && at.name(0) == "list") return Shape::array();
        if (at.depth() == 2 && at.name(1) == "values") return Shape::array();
        return Shape::whole();
    }
    std::optional<std::string> take(const StreamPath& at, Json& value) override {
        if (value == "refuse") return "refused";
        taken.push_back(at.text() + "=" + value.dump());
        return std::nullopt;
    }
    std::vector<std::string> taken;
};

std::string error_text(const StreamError& error) {
    return std::to_string(error.line) + ":" + std::to_string(error.column) + " (" + error.place +
           ") " + error.what;
}

TEST(JsonStream, HandsOverEachValueWithItsPath) {
    Recorder recorder;
    const auto walked = stream_json(
        "\xEF\xBB\xBF{\"list\": [{\"a\": [1]}, 2], \"inner\": {\"values\": [true, null]}, \"id\": "
        "\"x\"}\n",
        recorder);
    ASSERT_TRUE(walked.has_value()) << walked.error().what;
    EXPECT_EQ(recorder.taken,
              (std::vector<std::string>{"list[0]={\"a\":[1]}", "list[1]=2", "inner.values[0]=true",
                                        "inner.values[1]=null", "id=\"x\""}));
}

TEST(JsonStream, RefusalsNameLineColumnAndPath) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string deep = std::string(9, '[') + std::string(9, ']');
    const Case cases[] = {
        {R"({"id": 1, "list": [], "inner": {"values": []}, "extra": 2})",
         "1:55 () extra: unknown member (known: id, list, inner)"},
        {R"({"id": 1, "list": [], "id": 2})", "1:27 () id: appears twice"},
        {"{\"id\": 1,\n \"list\": []}", "2:13 () inner: missing"},
        {R"({"id": 1, "list": [], "inner": {}})", "1:34 (inner) values: missing"},
        {"[]", "1:2 () expected an object, got an array"},
        {R"({"list": {}})", "1:11 (list) expected an array, got an object"},
        {R"({"list": 5})", "1:12 (list) expected an array, got a number"},
        {"{\"id\": 0,\n  \"list\": [1, \"refuse\"]}", "2:22 (list[1]) refused"},
        {R"({"id": )" + deep + "}", "1:17 (id) nested too deeply"},
        {R"({"id": {"a": 1, "a": 2}})", "1:20 (id) a: appears twice"},
        {R"({"id": tru})",
         "1:12 (id) not valid JSON: syntax error while parsing value - invalid "
         "literal"},
        {R"({"id": -1e99999})", "1:17 (id) not valid JSON: number overflow"},
        {R"({"id": "abcdefghijklmnopq"})", "1:26 (id) a string or number longer than 16 bytes"},
        {std::string("{\"id\": 1, \"list\": [], \"inner\": {\"values\": []}}\0{}", 49),
         "1:48 () not valid JSON: syntax error while parsing value - unexpected NUL byte; "
         "expected end of input"},
        {std::string("{\"id\": \0", 8),
         "1:9 (id) not valid JSON: syntax error while parsing value - unexpected NUL byte; "
         "expected '[', '{', or a literal"},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        const auto walked = stream_json(c.text, recorder, {.max_token_bytes = 16});
        ASSERT_FALSE(walked.has_value()) << c.text;
        EXPECT_EQ(error_text(walked.error()), c.error) << c.text;
    }
}

// A document past the read buffer, streamed from a file: every element arrives, and a refused one
// late in the file is placed on its own line.
TEST(JsonStream, StreamsAFileThroughItsBuffer) {
    const std::size_t count = 200000;
    std::string text = "{\"id\": 0, \"inner\": {\"values\": []}, \"list\": [\n";
    for (std::size_t i = 0; i < count; ++i) text += (i > 0 ? ",\n" : "") + std::to_string(i);
    text += "\n]}";
    ASSERT_GT(text.size(), std::size_t{1} << 20);

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file.get());
    std::rewind(file.get());
    Recorder recorder;
    ASSERT_TRUE(stream_json(file.get(), recorder).has_value());
    ASSERT_EQ(recorder.taken.size(), count + 1);
    EXPECT_EQ(recorder.taken.back(), "list[199999]=199999");

    const std::string refused = text.substr(0, text.size() - 3) + ",\n\"refuse\"\n]}";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> second(std::tmpfile(), &std::fclose);
    std::fwrite(refused.data(), 1, refused.size(), second.get());
    std::rewind(second.get());
    Recorder again;
    const auto walked = stream_json(second.get(), again);
    ASSERT_FALSE(walked.has_value());
    EXPECT_EQ(error_text(walked.error()), std::to_string(count + 2) + ":8 (list[200000]) refused");
}

}  // namespace
}  // namespace quillmar::json
