/*
 * Drives `query_desktop` over real loopback sockets against fake desktops running in the same
 * process. A test creates a `DataFolder`, starts a fake, writes the fake's address into the
 * endpoint file, and only then makes the call, because the client finds its target through that
 * file. The tests cover the request bytes, the reading of replies, the size limit, connection
 * errors, cancellation from another thread and the release of descriptors. Expected error numbers
 * and the descriptor count rely on Linux.
 */
#include "mcp/desktop/desktop_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "tests/mcp/fake_desktop.h"

namespace quillmar::mcp {
namespace {

using json = nlohmann::json;
using testing::DataFolder;
using testing::FakeDesktop;

// What the bridge makes of one desktop reply: the value's compact text, or the failure message.
std::string outcome_of_reply(std::string reply) {
    // Has to live through the query: the endpoint path resolves into this folder while it exists.
    const DataFolder folder;
    FakeDesktop desktop(std::move(reply));
    folder.write_endpoint(desktop.address());
    const auto outcome = query_desktop("workspace.get", json::object());
    // The prefix keeps a returned value apart from a failure message with the same wording.
    return outcome ? "value " + outcome->dump() : outcome.error();
}

TEST(DesktopClient, SendsOneLineWithTokenMethodAndSortedParams) {
    const DataFolder folder;
    FakeDesktop desktop(R"({"ok":true,"result":null})");
    // The token is given as it stands in the JSON file, with its quote already escaped. The client
    // reads it as t"kén and has to escape the quote again in the request, while the two bytes of é
    // travel as they are.
    folder.write_endpoint(desktop.address(), "t\\\"k\xC3\xA9n");
    ASSERT_TRUE(query_desktop("market.get_bars", json{{"pane_id", 3}, {"limit", 10}}).has_value());
    ASSERT_TRUE(query_desktop("workspace.get", json::object()).has_value());
    ASSERT_TRUE(query_desktop("script.list", json("text")).has_value());
    const std::string source(300000, 'x');  // many segments: sent whole, without stalling
    ASSERT_TRUE(query_desktop("script.inspect", json{{"source", source}}).has_value());
    // Four calls give four entries in call order. An empty object stays {} and a bare string is
    // sent as the params value itself.
    const std::vector<std::string> expected = {
        "{\"token\":\"t\\\"k\xC3\xA9n\",\"method\":\"market.get_bars\",\"params\":{\"limit\":10,"
        "\"pane_id\":3}}\n",
        "{\"token\":\"t\\\"k\xC3\xA9n\",\"method\":\"workspace.get\",\"params\":{}}\n",
        "{\"token\":\"t\\\"k\xC3\xA9n\",\"method\":\"script.list\",\"params\":\"text\"}\n",
        "{\"token\":\"t\\\"k\xC3\xA9n\",\"method\":\"script.inspect\",\"params\":{\"source\":\"" +
            source + "\"}}\n",
    };
    EXPECT_EQ(desktop.requests(), expected);
}

TEST(DesktopClient, TurnsEachReplyIntoItsOutcome) {
    struct Case {
        std::string reply;
        std::string outcome;
    };
    // Columns count from 1. In {"ok":true} {"ok":true} the first object fills columns 1 to 11 and
    // a space is 12, so the trailing data is reported at 13. A wrong type is reported at the end
    // of the value: "yes" fills columns 7 to 11. For the deep nesting, 20 characters come before
    // the brackets and the outer object is level 1, so the 128th bracket opens level 129, at
    // column 20 + 128 = 148. Redaction works on substrings, in keys as well as values, so
    // secret-token2 keeps its 2.
    const Case cases[] = {
        {R"({"ok":true,"result":{"z":1,"a":[2]}})", R"(value {"a":[2],"z":1})"},
        {"{\"ok\":true,\"result\":\"x\"}\r\n", R"(value "x")"},
        {R"({"ok":true})", "value null"},
        {R"({"ok":true,"result":null,"extra":{"ok":5}})", "value null"},
        {R"({"ok":true,"error":"ignored","result":[1]})", "value [1]"},
        {R"({"ok":false})", "Quillmar query failed"},
        {R"({"ok":false,"error":null,"result":1})", "Quillmar query failed"},
        {R"({"ok":false,"error":"pane 9 is not open","result":1})", "pane 9 is not open"},
        {R"({"ok":true} {"ok":true})",
         "invalid Quillmar response: syntax error while parsing value - unexpected '{'; expected "
         "end of input at line "
         "1, column 13"},
        {"",
         "invalid Quillmar response: syntax error while parsing value - unexpected end of input; "
         "expected '[', "
         "'{', or a literal at line 1, column 1"},
        {R"({"result":1})", "invalid Quillmar response: missing field `ok` at line 1, column 12"},
        {R"({"ok":"yes"})",
         "invalid Quillmar response: invalid type: string, expected a boolean at line 1, column "
         "11"},
        {R"({"ok":true,"error":5})",
         "invalid Quillmar response: invalid type: integer `5`, expected a string or null at line "
         "1, column 20"},
        {R"({"ok":true,"ok":false})",
         "invalid Quillmar response: duplicate field `ok` at line 1, column 15"},
        {R"({"ok":true,"result":)" + std::string(100000, '['),
         "invalid Quillmar response: nesting deeper than 128 levels at line 1, column 148"},
        // A NUL byte does not end the answer: what follows it is trailing data.
        {std::string(R"({"ok":true,"result":{"a":1}})") + '\0' + R"({"ok":false} this is not JSON)",
         "invalid Quillmar response: syntax error while parsing value - unexpected NUL byte; "
         "expected end of input at line 1, column 29"},
        // The token never comes back, wherever the desktop application puts it.
        {R"({"ok":false,"error":"token secret-token is not secret-token2"})",
         "token [redacted] is not [redacted]2"},
        {R"({"ok":true,"result":{"secret-token":["secret-tokensecret-token!",1],"secret":"token"}})",
         R"(value {"[redacted]":["[redacted][redacted]!",1],"secret":"token"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome_of_reply(c.reply), c.outcome) << c.reply;
}

TEST(DesktopClient, AcceptsOneMebibyteAndRefusesOneByteMore) {
    // Builds a valid reply of exactly `size` bytes. The head takes 21 bytes and the closing quote
    // and brace take 2, so a size of 100 leaves 77 letters. `size` must be at least 23, or the
    // unsigned subtraction wraps.
    const auto reply_of_size = [](std::size_t size) {
        const std::string head = R"({"ok":true,"result":")";
        return head + std::string(size - head.size() - 2, 'a') + "\"}";
    };
    const std::string exact = outcome_of_reply(reply_of_size(kResponseLimitBytes));
    // The value is about a mebibyte long, so only its start is compared and printed.
    EXPECT_TRUE(exact.starts_with("value \"aaa")) << exact.substr(0, 80);
    const std::string too_big =
        "Quillmar response exceeds 1 MiB; reduce the requested range or detail";
    EXPECT_EQ(outcome_of_reply(reply_of_size(kResponseLimitBytes + 1)), too_big);
    // Blanks alone are not valid JSON, so this message also shows that the size limit is reported
    // ahead of any syntax error, even far beyond the limit.
    EXPECT_EQ(outcome_of_reply(std::string(16 * kResponseLimitBytes, ' ')), too_big);
}

TEST(DesktopClient, ConnectionFailuresCarryTheSystemErrorText) {
    const DataFolder folder;
    std::string address;
    {
        // The inner scope ends the fake before the query runs, leaving an address where nothing
        // listens any more. The kernel then refuses the connection, which is error 111 on Linux.
        FakeDesktop gone(std::string{});
        address = gone.address();
    }
    folder.write_endpoint(address);
    EXPECT_EQ(query_desktop("workspace.get", json::object()).error(),
              "cannot connect to Quillmar desktop: Connection refused (os error 111)");

    // An empty optional makes the fake reset the connection instead of answering. The connect has
    // succeeded by then, so the message is the bare system text without the "cannot connect"
    // prefix.
    FakeDesktop resetting([](const std::string&) { return std::optional<std::string>{}; });
    folder.write_endpoint(resetting.address());
    EXPECT_EQ(query_desktop("workspace.get", json::object()).error(),
              "Connection reset by peer (os error 104)");
}

// The fake takes the request and keeps the connection open without answering, so only the stop
// request can end the call.
TEST(DesktopClient, ACancelledCallEndsItsConnectionAtOnce) {
    const DataFolder folder;
    FakeDesktop desktop([](const std::string&) { return testing::Reply::hold(); });
    folder.write_endpoint(desktop.address());
    std::stop_source cancel;
    std::expected<json, std::string> outcome;
    std::thread call(
        [&] { outcome = query_desktop("workspace.get", json::object(), cancel.get_token()); });
    // Waiting for the request ensures that the call is past connecting and sending. Stopping
    // earlier would test a different stage.
    ASSERT_TRUE(desktop.wait_for_requests(1, std::chrono::seconds(60)));
    cancel.request_stop();
    // Checked from the fake's side, so it shows the connection really closed and not just that the
    // call returned.
    EXPECT_TRUE(desktop.wait_for_closed_holds(1, std::chrono::seconds(60)));
    // The other thread writes `outcome`, so it may be read only after the join.
    call.join();
    EXPECT_EQ(outcome.error(), "the call was cancelled");
}

TEST(DesktopClient, ACancellationEndsAConnectThatWaits) {
    const DataFolder folder;
    // Stands for a desktop whose listen queue is full: a new connect is neither accepted nor
    // refused and just waits.
    const testing::FullListenQueue hung;
    // Confirms the precondition first. If a connect went through here, the cancellation would not
    // be tested against a waiting one.
    ASSERT_TRUE(hung.holds_a_connect(std::chrono::milliseconds(200)));
    folder.write_endpoint(hung.address());
    std::stop_source cancel;
    std::expected<json, std::string> outcome;
    std::thread call(
        [&] { outcome = query_desktop("workspace.get", json::object(), cancel.get_token()); });
    // No request arrives in this state, so there is no event to wait for and a pause has to do.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // most likely connecting by now
    cancel.request_stop();
    call.join();
    // Not woken, the connect would have run into its time-out and said so.
    EXPECT_EQ(outcome.error(), "the call was cancelled");
}

TEST(DesktopClient, RefusesANonLoopbackAddressBeforeConnecting) {
    const DataFolder folder;
    FakeDesktop desktop(R"({"ok":true})");
    // The IPv4-mapped form names the same machine but does not count as loopback. The port belongs
    // to a running fake, so a request sent in spite of the check would show up in its list.
    folder.write_endpoint("[::ffff:127.0.0.1]:" + std::to_string(desktop.port()));
    EXPECT_EQ(query_desktop("workspace.get", json::object()).error(),
              "Quillmar endpoint must use a loopback address");
    EXPECT_TRUE(desktop.requests().empty());
}

// Both fakes are alive at once and so have different ports. The second answer can only come from
// rereading the endpoint file, and the token check at the end shows that the secret is reread
// along with the address.
TEST(DesktopClient, PicksUpARestartedDesktopOnTheNextCall) {
    const DataFolder folder;
    FakeDesktop first(R"({"ok":true,"result":1})");
    folder.write_endpoint(first.address(), "one");
    EXPECT_EQ(query_desktop("m", json::object()).value(), json(1));
    FakeDesktop second(R"({"ok":true,"result":2})");
    folder.write_endpoint(second.address(), "two");
    EXPECT_EQ(query_desktop("m", json::object()).value(), json(2));
    EXPECT_TRUE(second.requests().at(0).starts_with(R"({"token":"two",)"));
}

// Listing the folder opens a descriptor of its own, so the count is one too high. That cancels out
// as long as counts are compared only with each other.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator{}));
}

// The fake desktop closes its own end of a connection on its thread, a moment after the client
// has returned; wait for that so only a descriptor the client kept shows. The bound is a
// backstop (a busy machine may take a while), not a time the test expects.
std::size_t settled_descriptors(std::size_t expected) {
    std::size_t count = open_descriptors();
    // At most 3000 rounds of 10 ms, about 30 seconds. If the counts still differ, the last one is
    // returned and the caller's comparison fails.
    for (int i = 0; i < 3000 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = open_descriptors();
    }
    return count;
}

TEST(DesktopClient, ClosesTheConnectionOnEveryPath) {
    const DataFolder folder;
    // The method name in the request picks the ending. The quotes are part of the search text, so
    // a name matches only as a whole JSON string; "fine" matches none and gets the normal answer.
    FakeDesktop desktop([](const std::string& request) -> std::optional<std::string> {
        if (request.find("\"reset\"") != std::string::npos) return std::nullopt;
        if (request.find("\"big\"") != std::string::npos)
            return std::string(2 * kResponseLimitBytes, ' ');
        if (request.find("\"bad\"") != std::string::npos) return std::string("{");
        if (request.find("\"refused\"") != std::string::npos) return std::string(R"({"ok":false})");
        return std::string(R"({"ok":true})");
    });
    // Created before the baseline is taken, so that its listening socket is part of it. Started
    // later, it would look like a leak.
    FakeDesktop holding([](const std::string&) { return testing::Reply::hold(); });
    folder.write_endpoint(desktop.address());
    const std::size_t before = open_descriptors();
    for (const char* method : {"fine", "reset", "big", "bad", "refused"}) {
        (void)query_desktop(method, json::object());
        // Compared after each call, so a descriptor left open is reported with the method that
        // caused it.
        EXPECT_EQ(settled_descriptors(before), before) << method;
    }
    // This path fails while connecting, so the socket has to be released without ever having
    // carried a request.
    folder.write_endpoint("127.0.0.1:1");
    (void)query_desktop("nobody listens", json::object());
    EXPECT_EQ(settled_descriptors(before), before);

    folder.write_endpoint(holding.address());
    std::stop_source cancel;
    std::thread call([&] { (void)query_desktop("held", json::object(), cancel.get_token()); });
    // The connection must be open and waiting when the stop arrives, otherwise this would not
    // cover a cancelled read.
    ASSERT_TRUE(holding.wait_for_requests(1, std::chrono::seconds(60)));
    cancel.request_stop();
    call.join();
    EXPECT_EQ(settled_descriptors(before), before);
}

}  // namespace
}  // namespace quillmar::mcp
