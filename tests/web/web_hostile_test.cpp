// The web server under hostile clients, in-process over loopback: guessers flooding wrong
// tokens from many addresses, connections held idle or fed slowly, foreign Host names,
// pipelined and malformed requests. The owner with the right token gets in every time.

#include <QHostInfo>
#include <QTimer>
#include <map>

#include "device/records.h"
#include "web_fixture.h"

namespace quelvan::service {
namespace {

const QByteArray kRightAuthorization = QByteArray("Authorization: Bearer ") + kToken + "\r\n";

// The status code of the first answer in `bytes`, 0 for none.
int StatusOf(const QByteArray& bytes) {
    return bytes.startsWith("HTTP/1.1 ") ? bytes.mid(9, 3).toInt() : 0;
}

// A client that sends `request` on a new connection from `from`, and again on a new one each
// time the server closes it; it counts the answers by status.
class Repeater {
public:
    Repeater(quint16 port, QByteArray request, std::function<QString()> from)
        : port_(port), request_(std::move(request)), from_(std::move(from)) {}
    ~Repeater() { stopped_ = true; }

    void Start() {
        if (stopped_) return;
        socket_ = std::make_unique<QTcpSocket>();
        QTcpSocket* socket = socket_.get();
        got_.clear();
        QObject::connect(socket, &QTcpSocket::connected, [this, socket] { socket->write(request_); });
        QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { got_ += socket->readAll(); });
        QObject::connect(socket, &QTcpSocket::disconnected, [this] {
            ++counts[StatusOf(got_)];
            QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
                if (!alive.expired()) Start();
            });
        });
        QObject::connect(socket, &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::RemoteHostClosedError) ++counts[-1];
        });
        socket->bind(QHostAddress(from_()), 0);
        socket->connectToHost(QHostAddress::LocalHost, port_);
    }
    void Stop() {
        stopped_ = true;
        if (socket_) socket_->abort();
    }
    std::map<int, int> counts;  // by status; 0: closed without an answer

private:
    quint16 port_;
    QByteArray request_;
    std::function<QString()> from_;
    std::unique_ptr<QTcpSocket> socket_;
    QByteArray got_;
    bool stopped_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One request with the right token on a new connection; the time its answer took.
struct Timed {
    int status = 0;
    qint64 ms = 0;
};
Timed OwnerAsks(quint16 port, const QByteArray& path = "/api/boards") {
    QTcpSocket socket;
    QElapsedTimer timer;
    timer.start();
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + kRightAuthorization +
                 "\r\n");
    QByteArray got;
    SpinUntil(
        [&] {
            got += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState || got.contains("\r\n\r\n");
        },
        5000);
    return {StatusOf(got), timer.elapsed()};
}

class HostileClients : public ThroughTheWeb {};

TEST_F(HostileClients, TheOwnersTokenIsAnsweredAtOnceWhileGuessersFloodFromManyLoopbackAddresses) {
    // The real server's pace, not a test's: guesses answered stay under 120 a minute.
    WebServer strict(owner_);
    WebSection web;
    web.enabled = true;
    web.port = 0;
    std::string error;
    ASSERT_TRUE(strict.StartWithToken(web, kToken, &error)) << error;
    ::testing::internal::CaptureStderr();

    const QByteArray guess =
        "GET /api/boards HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer wrongwrongwrongwrongwrongwrong12\r\n"
        "Connection: close\r\n\r\n";
    int next = 0;
    // Most guessers take a new address for every guess; some share the owner's.
    std::vector<std::unique_ptr<Repeater>> guessers;
    for (int i = 0; i < 24; ++i)
        guessers.push_back(std::make_unique<Repeater>(strict.Port(), guess, [&next, i] {
            return i % 4 == 0 ? QString("127.0.0.1") : "127.0.0." + QString::number(2 + next++ % 250);
        }));
    for (auto& g : guessers) g->Start();
    QElapsedTimer flood;
    flood.start();
    int answered = 0;
    qint64 slowest = 0;
    for (int attempt = 0; attempt < 30; ++attempt) {
        SpinUntil([] { return false; }, 150);
        const Timed owner = OwnerAsks(strict.Port());
        answered += owner.status == 200;
        slowest = std::max(slowest, owner.ms);
    }
    const qint64 elapsed = flood.elapsed();
    int guessesAnswered = 0, refused = 0;
    for (auto& g : guessers) {
        g->Stop();
        guessesAnswered += g->counts[401];
        refused += g->counts[429];
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answered, 30) << "the owner's right token, 30 tries";
    EXPECT_LT(slowest, 1000) << "the slowest of the owner's answers, in ms";
    EXPECT_GT(refused, 100) << "the guessers did flood";
    EXPECT_LT(guessesAnswered * 60'000.0 / static_cast<double>(elapsed), 120.0)
        << guessesAnswered << " guesses answered in " << elapsed << " ms";
    EXPECT_GT(guessesAnswered, 0) << "wrong tokens are answered, slowly";
    std::size_t lines = 0;
    for (std::size_t at = log.find("wrong or no token"); at != std::string::npos;
         at = log.find("wrong or no token", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << "refusals are counted, not logged one by one:\n" << log.substr(0, 2000);
}

TEST_F(HostileClients, IdleAndSlowConnectionsGiveUpTheirSlotsAndTheOwnerAlwaysFindsOne) {
    const QByteArray page = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The owner's browser: a connection that sent the right token and is idle now.
    QTcpSocket browser;
    browser.connectToHost(QHostAddress::LocalHost, server_.Port());
    browser.write("GET /api/boards HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kRightAuthorization + "\r\n");
    ASSERT_TRUE(SpinUntil([&] { return browser.bytesAvailable() > 0; }));
    browser.readAll();
    // 64 idle keep-alive connections, each after an answer, and slowloris clients that send a
    // head byte by byte and come back whenever they are closed.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, server_.Port());
        idle.back()->write(page);
    }
    SpinUntil([] { return false; }, 300);
    std::vector<std::unique_ptr<Repeater>> slow;
    for (int i = 0; i < 16; ++i) {
        slow.push_back(std::make_unique<Repeater>(server_.Port(), "GET / HTTP/1.1\r\nHost: 1",
                                                  [] { return QString("127.0.0.9"); }));
        slow.back()->Start();
    }
    int answered = 0;
    qint64 slowest = 0;
    for (int attempt = 0; attempt < 30; ++attempt) {
        const Timed owner = OwnerAsks(server_.Port());
        answered += owner.status == 200;
        slowest = std::max(slowest, owner.ms);
        SpinUntil([] { return false; }, 20);
    }
    for (auto& s : slow) s->Stop();
    EXPECT_EQ(answered, 30);
    EXPECT_LT(slowest, 1000) << "ms for the owner's slowest answer";
    EXPECT_LE(server_.Streams(), 0);
    // Connections without the token went first: the owner's idle browser is still there.
    EXPECT_EQ(browser.state(), QAbstractSocket::ConnectedState);
    browser.write("GET /api/boards HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kRightAuthorization + "\r\n");
    EXPECT_TRUE(SpinUntil([&] { return browser.bytesAvailable() > 0; }));
    EXPECT_EQ(StatusOf(browser.readAll()), 200);
}

TEST_F(HostileClients, WhenSlotsRunShortTheOldestConnectionWithoutTheTokenIsClosedFirst) {
    WebServerOptions options;
    options.maxConnections = 3;
    WebServer small(owner_, options);
    WebSection web;
    web.enabled = true;
    web.port = 0;
    std::string error;
    ASSERT_TRUE(small.StartWithToken(web, kToken, &error)) << error;
    auto open = [&](bool token) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, small.Port());
        socket->write(QByteArray("GET ") + (token ? "/api/boards" : "/") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                      (token ? kRightAuthorization : QByteArray()) + "\r\n");
        QTcpSocket* s = socket.get();
        EXPECT_TRUE(SpinUntil([s] { return s->bytesAvailable() > 0; }));
        s->readAll();
        SpinUntil([] { return false; }, 30);
        return socket;
    };
    auto closed = [](const std::unique_ptr<QTcpSocket>& s) {
        return SpinUntil([&] { return s->state() == QAbstractSocket::UnconnectedState; }, 500);
    };
    const auto authenticated = open(true);
    const auto first = open(false);
    const auto second = open(false);
    const auto third = open(false);  // takes the oldest slot without the token
    EXPECT_TRUE(closed(first));
    EXPECT_FALSE(closed(second));
    const auto fourth = open(false);
    EXPECT_TRUE(closed(second));
    EXPECT_FALSE(closed(third));
    EXPECT_FALSE(closed(authenticated)) << "the connection with the token outlives every one without";
    EXPECT_EQ(small.Streams(), 0);
}

TEST_F(HostileClients, OnlyThisServersOwnHostNamesAreAnswered) {
    const std::string port = std::to_string(server_.Port());
    const std::string self = QHostInfo::localHostName().toStdString();
    struct Case {
        std::string host;  // the Host line, empty for none
        int status;
    };
    const Case cases[] = {
        {"127.0.0.1:" + port, 200},
        {"localhost:" + port, 200},
        {"LOCALHOST.", 200},
        {"[::1]:" + port, 200},
        {self, 200},
        {"tank.example.lan", 200},  // public_url's host
        {"tank.example.lan:443", 200},
        {"evil.example", 421},
        {"evil.example:" + port, 421},
        {"127.0.0.1.evil.example", 421},
        {"tank.example.lan.evil.example", 421},
        {"192.0.2.7", 421},
        {"", 421},
    };
    // public_url is what others are given; without it, a page on loopback gives no link.
    EXPECT_EQ(server_.LinkUrl(), "https://tank.example.lan/");
    EXPECT_EQ(server_.TokenReply().value("url", ""), "https://tank.example.lan/");
    WebServer local(owner_);
    WebSection web;
    web.enabled = true;
    web.port = 0;
    std::string error;
    ASSERT_TRUE(local.StartWithToken(web, kToken, &error)) << error;
    EXPECT_EQ(local.LinkUrl(), "");
    EXPECT_EQ(local.TokenReply().value("url", ""), local.Url());
    for (const Case& c : cases) {
        for (const char* path : {"/", "/api/boards"}) {
            const QByteArray host =
                c.host.empty() ? QByteArray() : "Host: " + QByteArray::fromStdString(c.host) + "\r\n";
            const QByteArray answer = Raw(QByteArray("GET ") + path + " HTTP/1.1\r\n" + host + kRightAuthorization +
                                          "Connection: close\r\n\r\n");
            EXPECT_EQ(StatusOf(answer), c.status) << "Host: " << c.host << " " << path;
        }
    }
}

TEST_F(HostileClients, PipelinedMalformedAndHeadRequestsAreAnsweredInOrderOrRefused) {
    const QByteArray host = "Host: 127.0.0.1\r\n";
    const QByteArray post = "POST " + QByteArray::fromStdString(kBoard) + "channels/C HTTP/1.1\r\n" + host +
                            kRightAuthorization + "Content-Type: application/json\r\n";
    auto withBody = [&](const QByteArray& body) {
        return post + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    auto closing = [&](const QByteArray& body) {
        return post + "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    struct Case {
        const char* what;
        QByteArray bytes;
        int status;
    };
    const Case refused[] = {
        {"space before a colon", "GET / HTTP/1.1\r\n" + host + "X-Trace : 1\r\nConnection: close\r\n\r\n", 400},
        {"a folded header line", "GET / HTTP/1.1\r\n" + host + "X-Trace: 1\r\n  2\r\nConnection: close\r\n\r\n", 400},
        {"NUL after the JSON", closing(QByteArray(R"({"percent": 50})") + '\0' + "garbage"), 400},
        {"NUL inside the JSON", closing(QByteArray(R"({"percent": 5)") + '\0' + "0}"), 400},
    };
    Sets();
    for (const Case& c : refused) {
        EXPECT_EQ(StatusOf(Raw(c.bytes)), c.status) << c.what;
        EXPECT_EQ(Sets(), std::vector<int>{}) << c.what;
    }

    // HEAD: GET's head, without the body.
    const Answer page = Ask("GET", "/", "", "");
    for (const char* path : {"/", "/index.html", "/api/boards"}) {
        const QByteArray answer = Raw(QByteArray("HEAD ") + path + " HTTP/1.1\r\n" + host + kRightAuthorization +
                                      "Connection: close\r\n\r\n");
        EXPECT_EQ(StatusOf(answer), 200) << path;
        EXPECT_TRUE(answer.endsWith("\r\n\r\n")) << path << ": no body";
        if (std::string_view(path) != "/api/boards") {
            EXPECT_TRUE(answer.contains("Content-Length: " + QByteArray::number(page.body.size()) + "\r\n")) << path;
        }
    }

    // A write pipelined with a read: one answer, the write's, and then the connection closes.
    const QByteArray get = "GET /api/boards HTTP/1.1\r\n" + host + kRightAuthorization + "\r\n";
    const QByteArray two = Raw(withBody(R"({"percent": 30})") + get);
    EXPECT_EQ(StatusOf(two), 200) << two.data();
    EXPECT_TRUE(two.contains(R"("mode_name")")) << "the first answer is the write's: " << two.data();
    EXPECT_EQ(two.count("HTTP/1.1 "), 1) << two.data();
    EXPECT_TRUE(two.contains("Connection: close\r\n"));
    QByteArray many;
    for (int i = 0; i < 1000; ++i) many += get;
    QElapsedTimer timer;
    timer.start();
    const QByteArray first = Raw(many);
    EXPECT_EQ(StatusOf(first), 200);
    EXPECT_EQ(first.count("HTTP/1.1 "), 1);
    EXPECT_LT(timer.elapsed(), 5000) << "ms until the connection closed";

    // A row's number: digits only, checked against the row count before anything is read.
    backend_.ClearTransfers();
    for (const char* index : {"-1", "+1", "01", "00", "1e1", "0x1", "1.0", "%201", "255", "999", "4294967297"}) {
        const Answer answer = Ask("POST", kBoard + "schedule/" + index, R"({"hour": 7, "minute": 0})");
        EXPECT_EQ(answer.status, 404) << index;
        for (const sim::SimTransfer& t : backend_.Transfers())
            EXPECT_NE(t.bytes.at(0), report::kSchedule) << index << ": a row was read or written";
        backend_.ClearTransfers();
    }
    EXPECT_EQ(Ask("POST", kBoard + "schedule/0", R"({"hour": 7, "minute": 0})").status, 200);
}

}  // namespace
}  // namespace quelvan::service
