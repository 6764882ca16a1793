// Opening "News & updates" with many items, and one announcement with a long body.
//
// A loopback server answers the announcements request with N short items (every item as the edge would send
// it); the service loads them once before the timing. Each case is then timed the same way on the UI thread,
// R runs each, min and median:
//   open      showAnnouncementList until it has returned, events are handled and the window has painted once;
//   settled   from the same start until the list's own reload (it loads again as it opens) has been
//             answered, handled and painted (includes the loopback round trip and the JSON decoding);
//   detail    showAnnouncementDetail of one item with a body of B bytes, until handled and painted once.
//
//   bench_news_open [runs] [counts, comma separated] [body bytes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "app/facilities/facilities.h"
#include "app/facilities/preferences.h"
#include "app/services/announcement_service.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/announcement_ui.h"

namespace {

// Answers every request with `body` as JSON.
class CannedServer {
 public:
  CannedServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
          *buffer += socket->readAll();
          if (!buffer->contains("\r\n\r\n")) return;
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
          socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
  QByteArray body;

 private:
  QTcpServer server_;
};

QByteArray itemsJson(int count) {
  QByteArray out = "{\"items\":[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    out += "{\"id\":\"n" + QByteArray::number(i) + "\",\"title\":\"Update number " + QByteArray::number(i) +
           "\",\"body\":\"Short.\"" +
           ",\"linkUrl\":\"https://lumenvale.app/n" + QByteArray::number(i) +
           "\",\"linkLabel\":\"\",\"createdAt\":" + QByteArray::number(1767225600000LL + i * 60000LL) + "}";
  }
  return out + "]}";
}

// A body of about `bytes` bytes in words and paragraphs, as a long article would be.
QByteArray longBody(int bytes) {
  QByteArray out;
  out.reserve(bytes + 64);
  int word = 0;
  while (out.size() < bytes) {
    out += "word" + QByteArray::number(word % 97);
    out += (++word % 120 == 0) ? "\\n\\n" : " ";
  }
  return out;
}

void loadInto(app::AnnouncementService& service, CannedServer& server, QByteArray body, size_t expect) {
  server.body = std::move(body);
  bool done = false;
  auto run = [&]() -> QCoro::Task<void> {
    co_await service.load();
    done = true;
  };
  auto task = run();
  QElapsedTimer waited;
  waited.start();
  while (!done && waited.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 10);
  if (service.items().size() != expect) std::printf("  (loaded %zu items, not %zu)\n", service.items().size(), expect);
}

struct Figures {
  std::vector<double> ms;
  void add(double v) { ms.push_back(v); }
  double min() const { return *std::min_element(ms.begin(), ms.end()); }
  double median() const {
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
  }
};

double msSince(QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (qEnvironmentVariableIsEmpty("LV_BUILD_DIR") && qEnvironmentVariableIsEmpty("LUMENVALE_FONTS_DIR")) {
    qputenv("LUMENVALE_FONTS_DIR", (QCoreApplication::applicationDirPath() + "/../bundle/data/assets/fonts").toUtf8());
  }
  if (app::loadBundledFonts() == 0) {
    std::printf("the bundled fonts are missing\n");
    return 1;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<int> counts = {1000, 5000, 25000};
  if (argc > 2) {
    counts.clear();
    for (const QString& c : QString::fromLocal8Bit(argv[2]).split(',')) counts.push_back(c.toInt());
  }
  const int bodyBytes = argc > 3 ? std::atoi(argv[3]) : 1000000;

  QTemporaryDir dir;
  app::Facilities::set<app::Preferences>(std::make_shared<app::Preferences>(dir.filePath("preferences.json")));
  CannedServer server;
  QWidget window;
  app::applyTheme(&window, app::lvThemeData(true));
  window.resize(1280, 720);
  app::OverlayHost* overlay = app::OverlayHost::install(&window);
  window.show();
  QApplication::processEvents();
  std::printf("window 1280x720, platform %s, %d runs per case, times in ms (min / median)\n",
              qPrintable(QGuiApplication::platformName()), runs);

  for (int count : counts) {
    app::AnnouncementService service(app::AnnouncementService::Options{server.baseUrl(), std::chrono::seconds(60), nullptr});
    loadInto(service, server, itemsJson(count), size_t(count));
    Figures open, settled;
    for (int r = 0; r < runs; ++r) {
      int notified = 0;
      const auto handle = service.addListener([&] { ++notified; });
      QElapsedTimer t;
      t.start();
      app::OverlayEntry* entry = app::showAnnouncementList(&window, service);
      QApplication::processEvents();
      window.repaint();
      open.add(msSince(t));
      QElapsedTimer waited;
      waited.start();
      while (notified == 0 && waited.elapsed() < 600000) QApplication::processEvents(QEventLoop::AllEvents, 5);
      QApplication::processEvents();
      window.repaint();
      settled.add(msSince(t));
      service.removeListener(handle);
      entry->close();
      QApplication::processEvents();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::printf("list of %6d items: open %9.1f / %9.1f   settled %9.1f / %9.1f\n", count, open.min(),
                open.median(), settled.min(), settled.median());
    std::fflush(stdout);
  }

  if (bodyBytes > 0) {
    app::AnnouncementService service(app::AnnouncementService::Options{server.baseUrl(), std::chrono::seconds(60), nullptr});
    QByteArray one = "{\"items\":[{\"id\":\"long\",\"title\":\"A long read\",\"body\":\"" + longBody(bodyBytes) +
                     "\",\"linkUrl\":\"https://lumenvale.app/long\",\"createdAt\":1767225600000}]}";
    loadInto(service, server, one, 1);
    Figures detail;
    for (int r = 0; r < runs && !service.items().empty(); ++r) {
      QElapsedTimer t;
      t.start();
      app::OverlayEntry* entry = app::showAnnouncementDetail(&window, service, service.items().front());
      QApplication::processEvents();
      window.repaint();
      detail.add(msSince(t));
      entry->close();
      QApplication::processEvents();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (!detail.ms.empty()) {
      std::printf("detail with a body of %d bytes (%lld characters): %9.1f / %9.1f\n", bodyBytes,
                  (long long)service.items().front().body.size(), detail.min(), detail.median());
    }
  }
  (void)overlay;
  app::Facilities::clear();
  return 0;
}
