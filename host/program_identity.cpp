/*
 * Builds the icon from its compiled-in resource and gives Qt both it and the desktop file name.
 */
#include "host/program_identity.h"

#include <QApplication>

namespace host {

QIcon ProgramIcon() { return QIcon(QString::fromLatin1(kProgramIconResource)); }

void SetApplicationIdentity() {
  QApplication::setWindowIcon(ProgramIcon());
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
}

}  // namespace host
