// The design panel's tabs, in their order. The studio screen's design sheet opens the panel on one of them.
#pragma once

#include <QString>

namespace app {

enum class DesignTab { lowerThirds, lighting, backgrounds };

// "DesignTab." followed by the value's name.
inline QString toString(DesignTab tab) {
  switch (tab) {
    case DesignTab::lowerThirds: return QStringLiteral("DesignTab.lowerThirds");
    case DesignTab::lighting: return QStringLiteral("DesignTab.lighting");
    case DesignTab::backgrounds: return QStringLiteral("DesignTab.backgrounds");
  }
  return {};
}

}  // namespace app
