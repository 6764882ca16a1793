// "News & updates" from the edge service, owned by the studio controller.
//
// So far this holds only what its owners use: the object itself and load(). Fetching and the read/unread
// bookkeeping come with the news screens; until then load() finishes at once and the list stays empty.
#pragma once

#include <QCoro/QCoroTask>

#include "app/core/change_notifier.h"

namespace app {

class AnnouncementService : public ChangeNotifier {
 public:
  QCoro::Task<void> load() { co_return; }
};

}  // namespace app
