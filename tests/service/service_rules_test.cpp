// The service's small rules, each a table: who may connect, what the configuration takes,
// the web token's file, how the byte stream is cut into messages, and how the log lines look.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "backend/service_protocol.h"
#include "run_quelvanctl.h"
#include "service/peer_access.h"
#include "service/service_config.h"
#include "service/service_log.h"
#include "service/web_token.h"

namespace quelvan::service {
namespace {

TEST(ServiceRules, OnlyRootTheServicesUserAndItsGroupMayConnect) {
    const ServiceIdentity service{997, 990};  // user and group "quelvan"
    struct Case {
        const char* who;
        PeerIdentity peer;
        bool allowed;
    };
    const Case cases[] = {
        {"root", {0, 0, {}, 1}, true},
        {"the service's own user", {997, 997, {}, 2}, true},
        {"primary group quelvan", {1000, 990, {}, 3}, true},
        {"supplementary group quelvan", {1000, 1000, {24, 990}, 4}, true},
        {"another user", {1000, 1000, {24, 27}, 5}, false},
        {"nobody", {65534, 65534, {}, 6}, false},
        {"root's group only", {1001, 0, {}, 7}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(PeerAllowed(c.peer, service), c.allowed) << c.who;
}

TEST(ServiceRules, ConfigurationKeysDefaultsAndBadValues) {
    struct Case {
        const char* text;
        int pollMs;
        std::vector<std::string> boards;
        std::string socket;
        std::size_t errors, warnings;
    };
    const Case cases[] = {
        {"", 1000, {}, "", 0, 0},
        {"# only comments\n[service]\n#poll_ms = 5\n", 1000, {}, "", 0, 0},
        {"[service]\npoll_ms = 250\nboards = QV2-1, QV2-2\nsocket = /tmp/q.sock\n",
         250,
         {"QV2-1", "QV2-2"},
         "/tmp/q.sock",
         0,
         0},
        {"[SERVICE]\nPoll_MS = 0\nboards = all\n", 0, {}, "", 0, 0},
        {"[service]\npoll_ms = 50\n", 1000, {}, "", 1, 0},
        {"[service]\npoll_ms = fast\n", 1000, {}, "", 1, 0},
        {"[service]\npoll_ms = -1\n", 1000, {}, "", 1, 0},
        {"[service]\nboards =\n", 1000, {}, "", 1, 0},
        {"[service]\nsocket = relative.sock\n", 1000, {}, "", 1, 0},
        {"[service]\ncolour = blue\n[garden]\nhost = x\n", 1000, {}, "", 0, 2},
        {"[service]\npoll_ms = 200\npoll_ms = 300\n", 200, {}, "", 0, 1},
        {"[service]\npoll_ms 200\n", 1000, {}, "", 1, 0},
    };
    for (const Case& c : cases) {
        const ConfigOutcome outcome = ParseServiceConfig(c.text);
        EXPECT_EQ(outcome.config.service.pollMs, c.pollMs) << c.text;
        EXPECT_EQ(outcome.config.service.boards, c.boards) << c.text;
        EXPECT_EQ(outcome.config.service.socket, c.socket) << c.text;
        EXPECT_EQ(outcome.errors.size(), c.errors) << c.text;
        EXPECT_EQ(outcome.warnings.size(), c.warnings) << c.text;
    }
    EXPECT_FALSE(LoadServiceConfig("/nonexistent/quelvand.conf", true).errors.empty());
    EXPECT_TRUE(LoadServiceConfig("/nonexistent/quelvand.conf", false).errors.empty());
}

TEST(ServiceRules, WebSectionIsOffUnlessPresentAndTakesAddressPortAndTokenFile) {
    struct Case {
        const char* text;
        bool enabled;
        std::string listen;
        int port;
        std::string tokenFile;
        bool loopback;
        std::size_t errors;
    };
    const Case cases[] = {
        {"", false, "127.0.0.1", 8468, "", true, 0},
        {"[web]\n", true, "127.0.0.1", 8468, "", true, 0},
        {"[Web]\nlisten = ::1\nport = 9000\ntoken_file = /etc/quelvan/web-token\n", true, "::1", 9000,
         "/etc/quelvan/web-token", true, 0},
        {"[web]\nlisten = 0.0.0.0:8080\n", true, "0.0.0.0", 8080, "", false, 0},
        {"[web]\nlisten = [::1]:8080\nport = 8080\n", true, "::1", 8080, "", true, 0},
        {"[web]\nlisten = localhost\n", true, "127.0.0.1", 8468, "", true, 0},
        {"[web]\nlisten = 127.0.0.1:8080\nport = 9090\n", true, "127.0.0.1", 8080, "", true, 1},
        {"[web]\nlisten = tank.local\n", true, "127.0.0.1", 8468, "", true, 1},
        {"[web]\nport = 0\n", true, "127.0.0.1", 8468, "", true, 1},
        {"[web]\nport = 70000\n", true, "127.0.0.1", 8468, "", true, 1},
        {"[web]\ntoken_file = web-token\n", true, "127.0.0.1", 8468, "", true, 1},
    };
    for (const Case& c : cases) {
        const ConfigOutcome outcome = ParseServiceConfig(c.text);
        const WebSection& web = outcome.config.web;
        EXPECT_EQ(web.enabled, c.enabled) << c.text;
        EXPECT_EQ(web.listen, c.listen) << c.text;
        EXPECT_EQ(web.port, c.port) << c.text;
        EXPECT_EQ(web.tokenFile, c.tokenFile) << c.text;
        EXPECT_EQ(WebListensOnLoopback(web), c.loopback) << c.text;
        EXPECT_EQ(outcome.errors.size(), c.errors) << c.text;
    }
}

TEST(ServiceRules, PublicUrlTakesAnHttpAddressWithAHostAndEndsWithASlash) {
    struct Case {
        const char* value;
        std::string taken;  // empty: refused
    };
    const Case cases[] = {
        {"https://tank.example.lan", "https://tank.example.lan/"},
        {"https://tank.example.lan:8443/quelvan/", "https://tank.example.lan:8443/quelvan/"},
        {"http://tank.local/page", "http://tank.local/page/"},
        {"tank.example.lan", ""},
        {"ftp://tank.example.lan/", ""},
        {"https://owner:secret@tank.example.lan/", ""},
        {"https:///", ""},
        {"https://tank.example.lan/?token=1", ""},
        {"https://tank.example.lan/#app", ""},
    };
    for (const Case& c : cases) {
        const ConfigOutcome outcome = ParseServiceConfig(std::string("[web]\npublic_url = ") + c.value + "\n");
        EXPECT_EQ(outcome.config.web.publicUrl, c.taken) << c.value;
        EXPECT_EQ(outcome.errors.size(), c.taken.empty() ? 1u : 0u) << c.value;
    }
}

TEST(ServiceRules, TheWebTokenIsMadeOnceForTheServiceAloneAndAFileOthersMayReadIsRefused) {
    testing::ScratchDir dir;
    const std::string path = dir.File("state/quelvan/web-token");
    const WebTokenOutcome made = LoadOrCreateWebToken(path);
    ASSERT_TRUE(made.created) << made.error;
    EXPECT_EQ(made.token.size(), 32u);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.File("state/quelvan").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const WebTokenOutcome again = LoadOrCreateWebToken(path);
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.token, made.token);
    EXPECT_NE(NewWebToken(), made.token);

    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
        bool usable;
    };
    const Case cases[] = {
        {"a hand-made token", "my-own-long-token-of-30-chars!\n", 0600, true},
        {"readable by others", "my-own-long-token-of-30-chars!\n", 0644, false},
        {"too short", "short\n", 0600, false},
        {"not printable", std::string("a-token-with-a-\x01-in-its-middle\n"), 0600, false},
    };
    for (const Case& c : cases) {
        const std::string file = dir.File("hand-made");
        std::ofstream(file, std::ios::trunc) << c.text;
        ::chmod(file.c_str(), c.mode);
        const WebTokenOutcome read = LoadOrCreateWebToken(file);
        EXPECT_EQ(!read.token.empty(), c.usable) << c.what << ": " << read.error;
        EXPECT_FALSE(read.created) << c.what << ": a bad file is refused, not replaced";
    }

    EXPECT_TRUE(WebTokensEqual("abcdefghijklmnop", "abcdefghijklmnop"));
    for (const char* wrong : {"", "abcdefghijklmno", "abcdefghijklmnopq", "Abcdefghijklmnop", "abcdefghijklmnoq"})
        EXPECT_FALSE(WebTokensEqual("abcdefghijklmnop", wrong)) << wrong;
}

TEST(ServiceRules, MessagesAreCutAtLineBreaksAndOversizedOnesCostOnlyThemselves) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;  // "!" for a message reported as too long
    };
    const std::string big(40, 'x'), bigThenOk = big + "\nok\n", bigTail = big.substr(20) + "tail";
    const std::string full(32, 'y'), fullLine = full + "\n";
    const Case cases[] = {
        {{"ab\ncd\n"}, {"ab", "cd"}}, {{"a", "b", "\nc", "d\n", "e"}, {"ab", "cd"}},         {{"\n"}, {""}},
        {{bigThenOk}, {"!", "ok"}},   {{big.substr(0, 20), bigTail, "\nok\n"}, {"!", "ok"}}, {{fullLine}, {full}},
    };
    for (const Case& c : cases) {
        wire::LineSplitter splitter(32);
        std::vector<std::string> lines;
        for (const std::string& p : c.pieces) {
            splitter.Feed(p.data(), p.size());
            while (auto line = splitter.Next()) lines.push_back(line->tooLong ? "!" : line->text);
        }
        EXPECT_EQ(lines, c.lines) << c.pieces.front();
    }
    const std::uint8_t bytes[] = {0x01, 0xAB, 0x00, 0xFF};
    EXPECT_EQ(wire::ToHex(bytes, 4), "01ab00ff");
    EXPECT_EQ(wire::FromHex("01AB00ff"), (std::vector<std::uint8_t>{0x01, 0xAB, 0x00, 0xFF}));
    for (const char* bad : {"0", "0g", "zz", "01 2"}) EXPECT_FALSE(wire::FromHex(bad)) << bad;
}

TEST(ServiceRules, LogLinesCarryTheJournalsPriorityUnderSystemd) {
    EXPECT_EQ(LogLine(LogLevel::Error, "socket gone", true), "<3>socket gone");
    EXPECT_EQ(LogLine(LogLevel::Warning, "refused", true), "<4>refused");
    EXPECT_EQ(LogLine(LogLevel::Info, "two\nlines", true), "<6>two lines");
    EXPECT_EQ(LogLine(LogLevel::Info, "held", false), "quelvand: held");
}

}  // namespace
}  // namespace quelvan::service
