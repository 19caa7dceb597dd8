// quelvand.conf read as a whole, each section a table: the owner's [service], the broker's
// [mqtt] (and what it asks of [service]) and the page's [web].

#include <gtest/gtest.h>

#include "daemon/daemon_config.h"

namespace quelvan::service {
namespace {

TEST(ConfigRules, ConfigurationKeysDefaultsAndBadValues) {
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

TEST(ConfigRules, WebSectionIsOffUnlessPresentAndTakesAddressPortAndTokenFile) {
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

TEST(ConfigRules, PublicUrlTakesAnHttpAddressWithAHostAndEndsWithASlash) {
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

TEST(ConfigRules, TheMqttSectionsKeysDefaultsAndBadValues) {
    const ConfigOutcome none = ParseServiceConfig("");
    EXPECT_FALSE(none.config.mqtt.Enabled());
    EXPECT_EQ(none.config.mqtt.discoveryPrefix, "homeassistant");
    EXPECT_EQ(none.config.mqtt.baseTopic, "quelvan");
    EXPECT_EQ(none.config.mqtt.keepalive, 60);
    EXPECT_EQ(none.config.service.configPollMs, 10000);

    const ConfigOutcome full = ParseServiceConfig(
        "[mqtt]\nhost = broker.lan\nusername = tank\npassword_file = /etc/quelvan/mqtt.pw\n"
        "ca_file = /etc/ssl/ca.pem\nkeepalive = 30\nclient_id = tank-1\ndiscovery_prefix = ha\n"
        "base_topic = home/quelvan\n[service]\nconfig_poll_ms = 0\n");
    ASSERT_TRUE(full.errors.empty()) << full.errors.front();
    const MqttSection& m = full.config.mqtt;
    EXPECT_TRUE(m.Enabled() && m.Tls());
    EXPECT_EQ(m.Port(), 8883) << "TLS without a port: the TLS port";
    EXPECT_EQ(m.host + m.username + m.passwordFile + m.caFile + m.clientId + m.discoveryPrefix + m.baseTopic,
              "broker.lantank/etc/quelvan/mqtt.pw/etc/ssl/ca.pemtank-1hahome/quelvan");
    EXPECT_EQ(m.keepalive, 30);
    EXPECT_EQ(full.config.service.configPollMs, 0);
    EXPECT_EQ(ParseServiceConfig("[mqtt]\nhost = h\nport = 1884\n").config.mqtt.Port(), 1884);
    EXPECT_EQ(ParseServiceConfig("[mqtt]\nhost = h\n").config.mqtt.Port(), 1883);

    struct Bad {
        const char* text;
        std::size_t errors, warnings;
    };
    const Bad cases[] = {
        {"[mqtt]\nhost = h\nport = 70000\n", 1, 0},
        {"[mqtt]\nhost = h\nkeepalive = 2\n", 1, 0},
        {"[mqtt]\nhost = h\nbase_topic = quelvan/#\n", 1, 0},
        {"[mqtt]\nhost = h\ndiscovery_prefix = /ha\n", 1, 0},
        {"[mqtt]\nhost = h\nbase_topic =\n", 1, 0},
        {"[mqtt]\nhost = h\npassword_file = relative.pw\n", 1, 0},
        {"[mqtt]\nhost = h\n[service]\npoll_ms = 0\n", 1, 0},
        {"[mqtt]\nusername = tank\n", 0, 1},
        {"[mqtt]\nhost = h\nqos = 2\n", 0, 1},
    };
    for (const Bad& c : cases) {
        const ConfigOutcome outcome = ParseServiceConfig(c.text);
        EXPECT_EQ(outcome.errors.size(), c.errors) << c.text;
        EXPECT_EQ(outcome.warnings.size(), c.warnings) << c.text;
    }
}

TEST(ConfigRules, TheLinkHomeAssistantOffersIsAnAddressReachableFromElsewhere) {
    struct Case {
        const char* section;  // [web] keys; nullptr: no [web]
        const char* linked;
    };
    const Case cases[] = {
        {nullptr, ""},
        {"", ""},  // loopback only: no link rather than one that works nowhere else
        {"listen = ::1\n", ""},
        {"public_url = https://tank.example.lan/\n", "https://tank.example.lan/"},
        {"listen = 192.168.1.5\n", "http://192.168.1.5:8468/"},
        {"listen = 192.168.1.5\npublic_url = https://tank.example.lan/x/\n", "https://tank.example.lan/x/"},
    };
    for (const Case& c : cases) {
        const ConfigOutcome outcome = ParseServiceConfig(c.section ? "[web]\n" + std::string(c.section) : "");
        ASSERT_TRUE(outcome.errors.empty()) << outcome.errors.front();
        const WebSection& web = outcome.config.web;
        EXPECT_EQ(LinkedPageUrl(web, WebPageUrl(web)), c.linked) << (c.section ? c.section : "none");
    }
    for (const char* bad : {"tank.example.lan", "ftp://tank/", "https://", "https:///x", "https://a b/"})
        EXPECT_EQ(ParseServiceConfig("[web]\npublic_url = " + std::string(bad) + "\n").errors.size(), 1u) << bad;
}

TEST(ConfigRules, TheSunSectionsKeysDefaultsAndBadValuesNamingTheKey) {
    const SunSection defaults = ParseServiceConfig("").config.sun;
    EXPECT_FALSE(defaults.follow);
    EXPECT_FALSE(defaults.saveWeekly);
    EXPECT_FALSE(defaults.civil);
    EXPECT_TRUE(defaults.boards.empty());
    EXPECT_FALSE(defaults.acclimateFrom);
    EXPECT_FALSE(defaults.noon);
    EXPECT_FALSE(defaults.siesta);
    EXPECT_EQ(defaults.acclimateDays, 14);
    EXPECT_EQ(defaults.acclimateStart, 50);

    const ConfigOutcome good = ParseServiceConfig(
        "[sun]\nplace = Manaus\ntz = Europe/Berlin\nnoon = 14:30\ntwilight = civil\nmax = A=80,C=60\n"
        "siesta = 12:00-14:00=40\nfollow = daily\nboards = QV2-1, QV2-2\nacclimate_from = 2026-03-01\n"
        "acclimate_days = 21\nacclimate_start = 30.5\nsave_eeprom = weekly\n");
    ASSERT_TRUE(good.errors.empty()) << good.errors.front();
    const SunSection& s = good.config.sun;
    EXPECT_EQ(s.place, "Manaus");
    EXPECT_EQ(s.tz, "Europe/Berlin");
    EXPECT_EQ(s.noon, 14 * 60 + 30);
    EXPECT_TRUE(s.civil);
    EXPECT_EQ(s.maxima, "A=80,C=60");
    ASSERT_TRUE(s.siesta);
    EXPECT_EQ(s.siesta->start, 720);
    EXPECT_EQ(s.siesta->end, 840);
    EXPECT_EQ(s.siesta->percent, 40);
    EXPECT_TRUE(s.follow);
    EXPECT_EQ(s.boards, (std::vector<std::string>{"QV2-1", "QV2-2"}));
    EXPECT_EQ(s.acclimateFrom, (sun::CivilDate{2026, 3, 1}));
    EXPECT_EQ(s.acclimateDays, 21);
    EXPECT_EQ(s.acclimateStart, 30.5);
    EXPECT_TRUE(s.saveWeekly);

    struct Bad {
        const char* lines;
        const char* named;  // in the one error
    };
    const Bad bad[] = {
        {"follow = yes\n", "follow = yes"},
        {"follow = weekly\n", "follow"},
        {"twilight = nautical\n", "twilight"},
        {"noon = 25:00\n", "noon"},
        {"noon = noon\n", "noon"},
        {"siesta = 13:00=50\n", "siesta"},
        {"siesta = 14:00-12:00=50\n", "siesta"},
        {"siesta = 12:00-14:00=150\n", "siesta"},
        {"max = Z=50\n", "max"},
        {"max = A=101\n", "max"},
        {"acclimate_from = 2026-02-30\n", "acclimate_from"},
        {"acclimate_days = -1\n", "acclimate_days"},
        {"acclimate_start = 120\n", "acclimate_start"},
        {"save_eeprom = daily\n", "save_eeprom"},
        {"tz = Mars/Olympus_Mons\n", "tz"},
        {"boards =\n", "boards"},
        {"follow = daily\n", "place"},
        {"follow = daily\nplace = Atlantis\n", "Atlantis"},
        {"follow = daily\nplace = America\n", "America"},  // ambiguous
        {"follow = daily\nplace = 95,10\n", "95,10"},
        {"follow = daily\nplace = Manaus\nacclimate_from = 2026-03-01\n", "max"},
    };
    for (const Bad& b : bad) {
        const ConfigOutcome outcome = ParseServiceConfig("[sun]\n" + std::string(b.lines));
        ASSERT_EQ(outcome.errors.size(), 1u) << b.lines;
        EXPECT_NE(outcome.errors.front().find("[sun]"), std::string::npos) << outcome.errors.front();
        EXPECT_NE(outcome.errors.front().find(b.named), std::string::npos) << outcome.errors.front();
    }
    // The place is looked up only when it is followed.
    EXPECT_TRUE(ParseServiceConfig("[sun]\nplace = Atlantis\n").errors.empty());
    EXPECT_TRUE(ParseServiceConfig("[sun]\nfollow = daily\nplace = 51.5,-0.12\n").errors.empty());
}

}  // namespace
}  // namespace quelvan::service
