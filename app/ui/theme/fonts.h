// The bundled typefaces: Inter for text, Vollkorn as the serif face and Material Icons for glyphs.
//
// The rounded icon set is not packaged for Debian, so glyphs come from the regular Material Icons font, whose
// code points are the same. `loadBundledFonts` registers every font file of a folder with QFontDatabase once;
// `bundledFontsFolder` is the engine project's assets/fonts, or LUMENVALE_FONTS_DIR when set (tests).
#pragma once

#include <QChar>
#include <QFont>
#include <QString>

namespace app {

QString bundledFontsFolder();
// Registers the fonts of `folder` (default: bundledFontsFolder()); returns how many families were added.
// Safe to call more than once: a file is registered only the first time. Once the serif face is there, the
// generic family "serif" resolves to it, whatever the system's own serif is.
int loadBundledFonts(const QString& folder = {});

inline constexpr const char* kTextFamily = "Inter";
inline constexpr const char* kIconFamily = "Material Icons";
inline constexpr const char* kSerifFamily = "Vollkorn";

// A text font of `size` logical pixels (fractional sizes are kept) and `weight` on the 100-900 scale.
QFont uiFont(double size, int weight = 400, double letterSpacing = 0);
// `font` for text that must read character for character, such as file paths: without the face's
// typographic substitutions (Inter's contextual alternates turn the "x" of "1280x720" into a multiplication
// sign, so a path typed from the screen would be wrong). Scripts that need shaping to be legible keep it.
QFont asWritten(QFont font);
// The icon font at `size` logical pixels.
QFont iconFont(double size);
// The logical-pixel size that uiFont/iconFont were asked for.
double fontPixelSize(const QFont& font);

// Glyphs by what they show (Material Icons code points).
namespace Icons {
inline constexpr char16_t sun = 0xe518;        // light_mode
inline constexpr char16_t moon = 0xe51c;       // dark_mode
inline constexpr char16_t gear = 0xe8b8;       // settings
inline constexpr char16_t people = 0xe7fb;     // people
inline constexpr char16_t crop169 = 0xe3b4;    // crop_16_9
inline constexpr char16_t dropDown = 0xe5c5;   // arrow_drop_down
inline constexpr char16_t wifiOff = 0xe648;    // wifi_off
inline constexpr char16_t personAdd = 0xe7fe;  // person_add
inline constexpr char16_t camera = 0xe04b;     // videocam
inline constexpr char16_t mic = 0xe029;        // mic
inline constexpr char16_t close = 0xe5cd;      // close
inline constexpr char16_t check = 0xe5ca;      // check
// The dock, the main column and the studio's sheets.
inline constexpr char16_t cameraOff = 0xe04c;     // videocam_off
inline constexpr char16_t micOff = 0xe02b;        // mic_off
inline constexpr char16_t moreHoriz = 0xe5d3;     // more_horiz
inline constexpr char16_t callEnd = 0xe0b1;       // call_end
inline constexpr char16_t checkCircle = 0xe86c;   // check_circle
inline constexpr char16_t share = 0xe80d;         // share
inline constexpr char16_t closedCaption = 0xe01c; // closed_caption
inline constexpr char16_t document = 0xe873;      // description
inline constexpr char16_t mail = 0xe158;          // mail
inline constexpr char16_t sparkle = 0xe65f;       // auto_awesome
inline constexpr char16_t film = 0xe02c;          // movie
inline constexpr char16_t cropPortrait = 0xe3c5;  // crop_portrait
inline constexpr char16_t grid = 0xe9b0;          // grid_view
// The seat sheet, the participant editor and the invite dialog.
inline constexpr char16_t edit = 0xe3c9;          // edit
inline constexpr char16_t swap = 0xe8d4;          // swap_horiz
inline constexpr char16_t send = 0xe163;          // send
inline constexpr char16_t copy = 0xe14d;          // content_copy
inline constexpr char16_t atSign = 0xe0e6;        // alternate_email
inline constexpr char16_t badge = 0xea67;         // badge
inline constexpr char16_t briefcase = 0xe943;     // work_outline
}  // namespace Icons

inline QString glyph(char16_t code) { return QString(QChar(code)); }

}  // namespace app
