/*
 * Runs HttpClient against a real server on the loopback interface and checks the status, body and
 * error text a caller gets back. LoopbackServer gathers bytes until a whole request has arrived
 * and then calls the test's responder, which writes raw HTTP to the socket or stays silent. The
 * server lives in the test's own thread, so it can answer only while that thread's event loop
 * runs. An HTTP status counts as a response even when it is 404, while a time-out or an abort
 * gives an error text and status 0.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "app/services/http_client.h"
#include "support/test_env.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// A loopback server that hands each connection's first request bytes to a responder.
class LoopbackServer {
 public:
  using Responder = std::function<void(QTcpSocket* socket, const QByteArray& request)>;

  // The system picks the port, so url() is the only way to learn the address. Use one server for
  // one request: the bytes gather in buffer_ for as long as the server lives.
  explicit LoopbackServer(Responder responder) : responder_(std::move(responder)) {
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      QTcpSocket* socket = server_.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        // TCP may deliver a request in pieces, so the responder has to wait for the blank line and
        // then for as many body bytes as the head announces; end + 4 is where the body starts.
        buffer_ += socket->readAll();
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0) return;
        const qsizetype length = contentLength(buffer_.left(end));
        if (buffer_.size() < end + 4 + length) return;
        request = buffer_;
        responder_(socket, buffer_);
      });
    });
  }

  QUrl url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
  }

  QByteArray request;

 private:
  // Gives 0 when the header is missing, as for a GET. Splitting at the newline leaves a carriage
  // return on each line, which trimmed() takes off before the number is read.
  static qsizetype contentLength(const QByteArray& head) {
    for (const QByteArray& line : head.split('\n')) {
      if (line.toLower().startsWith("content-length:")) return line.mid(15).trimmed().toLongLong();
    }
    return 0;
  }

  QTcpServer server_;
  QByteArray buffer_;
  Responder responder_;
};

TEST(HttpClientTest, AnyStatusIsAResponseWithItsBody) {
  LoopbackServer server([](QTcpSocket* s, const QByteArray&) {
    s->write("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=latin1\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope");
    s->disconnectFromHost();
  });
  HttpClient client;
  const HttpResult result = testenv::runTask(client.get(server.url("/api/announcements"), {}, 5s));
  // ok() says that an answer came, not that the status was a good one.
  EXPECT_TRUE(result.ok()) << result.error.toStdString();
  EXPECT_EQ(result.status, 404);
  EXPECT_EQ(result.body, QByteArray("nope"));
  EXPECT_EQ(result.contentType, QByteArray("text/plain; charset=latin1"));
}

TEST(HttpClientTest, PostCarriesHeadersAndBody) {
  LoopbackServer server([](QTcpSocket* s, const QByteArray&) {
    s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    s->disconnectFromHost();
  });
  HttpClient client;
  const HttpResult result = testenv::runTask(client.post(
      server.url("/api/bug-report"), QByteArray("{\"a\":1}"),
      {{"Content-Type", "application/json"}, {"Authorization", "Bearer t0k"}}, 5s));
  EXPECT_EQ(result.status, 200);
  EXPECT_TRUE(server.request.startsWith("POST /api/bug-report HTTP/1.1\r\n"));
  EXPECT_TRUE(server.request.contains("Authorization: Bearer t0k\r\n"));
  EXPECT_TRUE(server.request.endsWith("\r\n\r\n{\"a\":1}"));
}

// A server that keeps sending, a byte at a time, never goes idle: only a total deadline ends the wait.
TEST(HttpClientTest, DeadlineCoversTheWholeExchange) {
  QTimer trickle;
  QPointer<QTcpSocket> socket;
  LoopbackServer server([&](QTcpSocket* s, const QByteArray&) {
    socket = s;
    s->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    // At one byte every 20 ms the promised 100000 bytes would take over half an hour, and the gaps
    // are too short for a limit on idle time to notice.
    QObject::connect(&trickle, &QTimer::timeout, s, [s] { s->write("x"); });
    trickle.start(20);
  });
  HttpClient client;
  const HttpResult result = testenv::runTask(client.get(server.url("/slow?key=secret"), {}, 300ms), 20s);
  trickle.stop();
  EXPECT_EQ(result.error, QStringLiteral("timed out"));
  // The 200 had already been sent with the head, yet an exchange cut off by the deadline reports
  // no status.
  EXPECT_EQ(result.status, 0);
}

// An aborted request ends at once, long before its deadline; one given an already aborted handle is not sent.
TEST(HttpClientTest, AnAbortEndsTheRequestsGivenItsHandle) {
  int requests = 0;
  LoopbackServer server([&](QTcpSocket*, const QByteArray&) { ++requests; });  // never answers
  HttpClient client;
  auto abort = std::make_shared<RequestAbort>();
  // The 200 ms let the request reach the server first, so that the abort hits one under way; the
  // count of 1 below depends on it.
  QTimer::singleShot(200ms, abort.get(), [abort] { abort->abort(); });
  QElapsedTimer clock;
  clock.start();
  const HttpResult result = testenv::runTask(client.post(server.url("/room"), "{}", {}, 8s, abort), 20s);
  // Far above the 200 ms of the abort and far below the 8 s deadline, so it tells the two apart
  // even on a slow machine.
  EXPECT_LT(clock.elapsed(), 4000);
  EXPECT_EQ(result.error, QStringLiteral("request cancelled"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(requests, 1);
  const HttpResult later = testenv::runTask(client.get(server.url("/room"), {}, 8s, abort), 20s);
  EXPECT_EQ(later.error, QStringLiteral("request cancelled"));
  // Gives a request sent by mistake the time to arrive before the count is checked again.
  testenv::spin(100ms);
  EXPECT_EQ(requests, 1);
}

TEST(HttpClientTest, ErrorsNeverNameTheAddress) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 port = closed.serverPort();
  closed.close();  // nothing listens there now
  HttpClient client;
  const QUrl url(QStringLiteral("http://127.0.0.1:%1/api/room/ABC?key=secret").arg(port));
  const HttpResult refused = testenv::runTask(client.get(url, {}, 5s));
  EXPECT_FALSE(refused.ok());
  // The host, the query and the path are checked one by one, since a message may quote just a part
  // of the address.
  EXPECT_FALSE(refused.error.contains(QStringLiteral("127.0.0.1")));
  EXPECT_FALSE(refused.error.contains(QStringLiteral("secret")));
  EXPECT_FALSE(refused.error.contains(QStringLiteral("/api")));

  // Qt's network access manager can open local files too, so the client has to turn down the
  // scheme itself.
  const HttpResult bad = testenv::runTask(client.get(QUrl(QStringLiteral("file:///etc/passwd")), {}, 5s));
  EXPECT_EQ(bad.error, QStringLiteral("unsupported address"));
}

}  // namespace
}  // namespace app
