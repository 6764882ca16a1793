// A loopback HTTP server on the test's event loop that answers every request with the reply set for it, or
// holds it unanswered (until dropHeld), and keeps what it was sent.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <QByteArray>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace testenv {

class ScriptedHttpServer {
 public:
  struct Reply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
  };
  struct Request {
    QByteArray method;
    QByteArray path;
    QByteArray head;  // the request line and headers
    QByteArray body;
  };

  ScriptedHttpServer() {
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
          *buffer += socket->readAll();
          const qsizetype end = buffer->indexOf("\r\n\r\n");
          if (end < 0) return;
          const QByteArray head = buffer->left(end);
          const qsizetype length = contentLength(head);
          if (buffer->size() < end + 4 + length) return;
          const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
          requests.push_back({line.value(0), line.value(1), head, buffer->mid(end + 4, length)});
          buffer->clear();
          if (dropRequests) {
            socket->abort();
            return;
          }
          if (!reply) {  // held: never answered
            held_.push_back(socket);
            return;
          }
          socket->write("HTTP/1.1 " + QByteArray::number(reply->status) + " X\r\nContent-Type: " +
                        reply->contentType + "\r\nContent-Length: " + QByteArray::number(reply->body.size()) +
                        "\r\nConnection: close\r\n\r\n" + reply->body);
          socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

  // Drops the connections of held requests without an answer, as a server that goes away does.
  void dropHeld() {
    for (const QPointer<QTcpSocket>& socket : held_) {
      if (socket) socket->abort();
    }
    held_.clear();
  }

  // What every request gets from now on; none holds requests unanswered.
  std::optional<Reply> reply = Reply{};
  // Drops every request's connection without an answer (a client may try once more on a new one).
  bool dropRequests = false;
  std::vector<Request> requests;

 private:
  static qsizetype contentLength(const QByteArray& head) {
    for (const QByteArray& line : head.split('\n')) {
      if (line.toLower().startsWith("content-length:")) return line.mid(15).trimmed().toLongLong();
    }
    return 0;
  }

  QTcpServer server_;
  std::vector<QPointer<QTcpSocket>> held_;
};

}  // namespace testenv
