// What the recording end-to-end tests share: a private studio's folders and preferences, and the real stage
// on screen with the recorder channel behind it.
#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/platform_folders.h"
#include "app/facilities/preferences.h"
#include "app/ui/kit/global_key.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/widgets/stage_view.h"
#include "engine/binary_messenger.h"
#include "host/recorder_channel.h"
#include "support/test_env.h"

namespace app::e2e {

// Folders tmp, videos, home and support and a preferences file under `dir`, installed as the facilities.
inline void installPrivateFolders(const QTemporaryDir& dir) {
  for (const char* sub : {"tmp", "videos", "home", "support"}) QDir(dir.path()).mkpath(sub);
  Facilities::set<Preferences>(std::make_shared<Preferences>(dir.filePath("preferences.json")), "preferences");
  Facilities::set<PlatformFolders>(std::make_shared<FixedPlatformFolders>(dir.filePath("tmp"), dir.filePath("support"),
                                                                          dir.filePath("videos"), dir.filePath("home")),
                                   "platform_folders");
}

// Two panels (the own one occupied, an invitation beside it) 320x180 inside, in a root with an overlay host;
// recordings go through the recorder channel on `messenger` at 640 pixels and 15 fps.
struct StageOnScreen {
  StageOnScreen() {
    host::InstallRecorderChannel(&messenger);
    controller.setRecordingQuality(1);
    root.resize(800, 600);
    overlay = OverlayHost::install(&root);
    context = new QWidget(&root);
    stage = new StageView(&controller, &root);
    stage->setIsOccupied([](int panel) { return panel == 0; });
    stage->setStageKey(&stageKey);
    stage->setGeometry(0, 0, 336, 196);
    root.show();
  }
  // Waits for the stage's first layout and sizes its inside; false when the layout never came.
  bool ready() {
    if (!testenv::waitUntil([&] { return stage->boundary()->width() > 0; })) return false;
    stage->boundary()->resize(320, 180);
    boundary = stage->boundary();
    return true;
  }

  engine::BinaryMessenger messenger;
  StudioController controller;
  QWidget root;
  OverlayHost* overlay = nullptr;
  QWidget* context = nullptr;  // where the session shows its dialogs and snack bars
  StageView* stage = nullptr;
  GlobalKey stageKey;
  QWidget* boundary = nullptr;  // the stage's inside, what is recorded
};

}  // namespace app::e2e
