// The session in the desktop's secret store (Secret Service, through qtkeychain).
//
// Nothing falls back to a file: when no store answers, the session is not kept. A store that does not answer
// within a few seconds (a locked keyring waiting for its password, a hung service) counts as no store.
#include <QDebug>
#include <QPointer>
#include <QTimer>
#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

#include "cloud_signin/cloud_signin.h"

namespace cloud_signin {
namespace {

constexpr auto kStoreTimeLimit = std::chrono::seconds(8);
const QString kService = QStringLiteral("Lumenvale");

// Settles once, with the job's end or the time limit, whichever comes first.
class JobWaiter : public QObject {
  Q_OBJECT
 public:
  bool settled = false;
  bool finished = false;
  void settle(bool jobFinished) {
    if (settled) return;
    settled = true;
    finished = jobFinished;
    Q_EMIT done();
  }
 Q_SIGNALS:
  void done();
};

// Runs `job` and waits for it at most the store's time limit; true when it finished in time.
QCoro::Task<bool> runJob(QKeychain::Job* job) {
  job->setAutoDelete(true);  // a job that outlives the limit cleans up after itself
  job->setInsecureFallback(false);
  auto waiter = std::make_shared<JobWaiter>();
  std::weak_ptr<JobWaiter> weak = waiter;
  QObject::connect(job, &QKeychain::Job::finished, waiter.get(), [weak](QKeychain::Job*) {
    if (auto w = weak.lock()) w->settle(true);
  });
  QTimer::singleShot(kStoreTimeLimit, waiter.get(), [weak] {
    if (auto w = weak.lock()) w->settle(false);
  });
  job->start();
  if (!waiter->settled) co_await qCoro(waiter.get(), &JobWaiter::done);
  co_return waiter->finished;
}

class DesktopSessionStore : public SessionStore {
 public:
  explicit DesktopSessionStore(QString key) : key_(std::move(key)) {}

  QCoro::Task<std::optional<QByteArray>> read() override {
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(key_);
    QPointer<QKeychain::ReadPasswordJob> guard(job);
    if (!co_await runJob(job) || !guard) {
      note(QStringLiteral("did not answer"));
      co_return std::nullopt;
    }
    if (guard->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (guard->error() != QKeychain::NoError) {
      note(guard->errorString());
      co_return std::nullopt;
    }
    co_return guard->binaryData();
  }

  QCoro::Task<bool> write(QByteArray session) override {
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setKey(key_);
    job->setBinaryData(session);
    QPointer<QKeychain::WritePasswordJob> guard(job);
    if (!co_await runJob(job) || !guard) co_return false;
    if (guard->error() != QKeychain::NoError) {
      note(guard->errorString());
      co_return false;
    }
    co_return true;
  }

  QCoro::Task<bool> clear() override {
    auto* job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(key_);
    QPointer<QKeychain::DeletePasswordJob> guard(job);
    if (!co_await runJob(job) || !guard) co_return false;
    co_return guard->error() == QKeychain::NoError || guard->error() == QKeychain::EntryNotFound;
  }

 private:
  void note(const QString& what) {
    if (noted_) return;
    noted_ = true;
    qInfo().noquote() << "[cloud.signin] secret store:" << what;
  }

  QString key_;
  bool noted_ = false;
};

}  // namespace

std::shared_ptr<SessionStore> desktopSessionStore(const QString& projectId) {
  return std::make_shared<DesktopSessionStore>(QStringLiteral("cloud-session/") + projectId);
}

}  // namespace cloud_signin

#include "keychain_store.moc"
