// The bug-report service against a scripted edge: the body it posts, how each reply becomes a result, the
// time-out, and the mail link.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "app/services/bug_report_service.h"
#include "app/services/http_client.h"
#include "platform/deployment_settings.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using Reply = testenv::ScriptedHttpServer::Reply;

// Each test runs over real loopback HTTP: it scripts server_.reply, sends through a service built
// by make(), then reads what arrived from server_.requests.
class BugReportServiceTest : public ::testing::Test {
 protected:
  // The deployment settings are process-wide, so each test starts from default ones and not from
  // what an earlier test left behind.
  void SetUp() override { platform::DeploymentSettings::setCurrent(platform::DeploymentSettings{}); }

  // The base address ends in a slash on purpose: the path check below expects a single slash
  // before "api", so the service has to join the two without doubling it.
  BugReportService make(std::chrono::milliseconds timeout = 5s, QString system = QStringLiteral("Debian 12")) {
    BugReportService::Options options;
    options.timeout = timeout;
    options.operatingSystemVersion = [system] { return system; };
    options.baseUrl = server_.baseUrl() + "/";
    return BugReportService(client_, options);
  }

  HttpClient client_;
  testenv::ScriptedHttpServer server_;
};

TEST_F(BugReportServiceTest, PostsTheFiveTextsInOrder) {
  // 250 characters go in and 200 are expected: all 150 of a and the first 50 of b, so the cut must
  // keep the front of the text.
  const QString longSystem = QString(150, 'a') + QString(100, 'b');
  BugReportService service = make(5s, longSystem);
  server_.reply = Reply{200, R"({"ok":true})"};
  // std::nullopt means success. The blanks and the newline around the message are trimmed, and an
  // e-mail of blanks becomes an empty text.
  EXPECT_EQ(testenv::runTask(service.send("  The stage froze \n", "  ")), std::nullopt);

  ASSERT_EQ(server_.requests.size(), 1u);
  const auto& request = server_.requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/bug-report");
  EXPECT_TRUE(request.head.contains("\r\nContent-Type: application/json\r\n")) << request.head.toStdString();
  // Compared as raw bytes, because parsing the JSON would hide the order of the keys.
  EXPECT_EQ(request.body, R"({"message":"The stage froze","email":"","app":"linux","version":"1.0.5","system":")" +
                              (QString(150, 'a') + QString(50, 'b')).toUtf8() + "\"}");
  EXPECT_EQ(service.systemVersion().size(), 200);
}

TEST_F(BugReportServiceTest, RepliesBecomeResults) {
  struct Case {
    const char* what;
    std::optional<Reply> reply;  // none: no answer
    std::optional<QString> result;
  };
  // Success needs a JSON true for "ok". The server's own error text is passed on for 400 and 429,
  // and only if it is a non-empty string; a 404 gives the fixed text even when it brings one.
  const Case cases[] = {
      {"accepted", Reply{200, R"({"ok":true})"}, std::nullopt},
      {"accepted with an error text too", Reply{200, R"({"ok":true,"error":"ignored"})"}, std::nullopt},
      {"ok as a text", Reply{200, R"({"ok":"true"})"}, BugReportService::kNotSent},
      {"no ok", Reply{200, R"({})"}, BugReportService::kNotSent},
      {"refused", Reply{400, R"({"error":"Please write a little more."})"}, QStringLiteral("Please write a little more.")},
      {"too many", Reply{429, R"({"error":"Too many reports."})"}, QStringLiteral("Too many reports.")},
      {"an error text with 404", Reply{404, R"({"error":"No such path"})"}, BugReportService::kNotSent},
      {"an empty error text", Reply{400, R"({"error":""})"}, BugReportService::kNotSent},
      {"an error that is no text", Reply{400, R"({"error":{"code":1}})"}, BugReportService::kNotSent},
      {"an HTML server error", Reply{500, "<html><body>Internal error</body></html>", "text/html"},
       BugReportService::kNotSent},
      {"no answer within the time-out", std::nullopt, BugReportService::kNoConnection},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Answered rows get ten seconds, so that a slow machine does not turn them into time-outs.
    BugReportService service = make(c.reply ? 10s : 500ms);  // 500 ms: the time-out row waits this long
    server_.reply = c.reply;
    EXPECT_EQ(testenv::runTask(service.send("Something went wrong", "ann@example.com")), c.result);
  }
  EXPECT_EQ(BugReportService::kNoConnection, "Could not send the report. Check your connection.");
}

TEST_F(BugReportServiceTest, NoServerIsANoConnectionText) {
  // Port 0 makes the system pick a free port; once closed, that port has no listener and the
  // connection is refused.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 port = closed.serverPort();
  closed.close();
  BugReportService::Options options;
  options.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
  BugReportService service(client_, options);
  EXPECT_EQ(testenv::runTask(service.send("Something went wrong", "")), BugReportService::kNoConnection);
}

TEST_F(BugReportServiceTest, MailLinkCarriesSubjectAndTrimmedText) {
  EXPECT_EQ(BugReportService::platformLabel(), "Linux");
  EXPECT_EQ(BugReportService::platformLabels().at("windows"), "Windows");
  BugReportService::Options options;
  options.supportEmail = QStringLiteral("help@lumenvale.app");
  BugReportService service(client_, options);

  // Characters with a meaning in a query, such as & = # + and %, must be escaped or they would cut
  // or change the body. Other letters go as their UTF-8 bytes.
  const std::pair<QString, QByteArray> cases[] = {
      {"  two words ", "two%20words"},
      {"line one\nline two", "line%20one%0Aline%20two"},
      {"a&b=c?d#e+f%", "a%26b%3Dc%3Fd%23e%2Bf%25"},
      {"caf\u00e9 (it's fine)!", "caf%C3%A9%20(it's%20fine)!"},
  };
  for (const auto& [message, body] : cases) {
    const QUrl url = service.mailtoUri(message);
    EXPECT_EQ(url.toEncoded(), "mailto:help@lumenvale.app?subject=Lumenvale%20bug%20report%20(Linux%201.0.5)&body=" + body);
    // The way back: decoding the link has to give the trimmed message again.
    EXPECT_EQ(QUrlQuery(url).queryItemValue("body", QUrl::FullyDecoded), message.trimmed());
  }
}

}  // namespace
}  // namespace app
