/*
 * Builds one table of lower-third looks and hands it out by reference. The table is filled on the
 * first call and stays constant afterwards, so callers share the same records and take a copy, for
 * instance through withAccent, when they want another colour. Its entries stand in the order of
 * the template ids, so an id's number is also its index.
 */
#include "app/models/lower_third_style.h"

namespace app {

const std::vector<LowerThirdStyle>& lowerThirdPresets() {
  using T = LowerThirdTemplateId;
  // The fields are filled by position: id, name, description, then accent, plate and name colour.
  // The three colours share one type, so two swapped values still compile. Each is 0xAARRGGBB: the
  // plate 0xCC0D2E63 has alpha 204 of 255, about 80 percent opaque, while 0x00000000 is fully
  // transparent. A new template needs its enum value, an entry at the same position and a higher
  // kLowerThirdTemplateCount.
  static const std::vector<LowerThirdStyle> presets = {
      {T::cleanMinimal, "Clean Minimal", "Sleek vertical accent bar with frosted liquid glass backing",
       0xFF38BDF8, 0xCC0D2E63, 0xFFFFFFFF},
      {T::classicBroadcast, "Classic Broadcast", "Two-tier TV studio banner with bold name & subtitle bar",
       0xFF2563EB, 0xFF1E293B, 0xFFFFFFFF},
      {T::royalBlackGold, "Royal Black & Gold", "Premium obsidian black & 24K metallic gold luxury frame",
       0xFFD4AF37, 0xF20A0A0E, 0xFFFFFFFF},
      {T::neonGlass, "Neon Glass", "Glassmorphic floating card with glowing cyan-violet border", 0xFF8B5CF6,
       0xFF06B6D4, 0xFFFFFFFF},
      {T::breakingNews, "Breaking News", "High-impact crimson live ticker style with angled badge", 0xFFDC2626,
       0xFFFBBF24, 0xFFFFFFFF},
      {T::podcastPill, "Podcast Pill", "Rounded capsule with live waveform indicator & warm accent", 0xFFF59E0B,
       0xFF18181B, 0xFFFFFFFF},
      {T::corporateRibbon, "Corporate Ribbon", "Executive white & emerald geometric ribbon for keynotes",
       0xFF10B981, 0xFFF8FAFC, 0xFF0F172A},
      {T::cyberGradient, "Cyber Gradient", "Vibrant magenta-to-indigo gradient bar with tech frame", 0xFFEC4899,
       0xFF6366F1, 0xFFFFFFFF},
      {T::editorialSerif, "Editorial Documentary", "Minimalist gold-ruled documentary typography overlay",
       0xFFD4AF37, 0xB3000000, 0xFFFFFFFF},
      {T::warmElegant, "Warm Elegant", "Ivory card with a serif name and a fine terracotta divider", 0xFFB4693C,
       0xFFF8F1E4, 0xFF3B2A1E},
      {T::lecture, "Lecture", "Deep green classroom plate with a graduation cap badge", 0xFFF2C94C, 0xF2123A30,
       0xFFFFFFFF},
      {T::socialHandle, "Social Handle", "Name card with your handle in a bright pill (type it as the title)",
       0xFFF43F72, 0xE6111118, 0xFFFFFFFF},
      {T::sportsSlant, "Sports Slant", "Angled match-day bars with bold italic type", 0xFFFACC15, 0xF20B1220,
       0xFFFFFFFF},
      {T::softPastel, "Soft Pastel", "Rounded pastel card with a friendly initials bubble", 0xFFA78BFA,
       0xFFFCE7F3, 0xFF2E1F47},
      {T::newsroomSplit, "Newsroom Split",
       "Colour block with initials beside a white name bar and a dark title bar", 0xFF1D4ED8, 0xFF0F172A,
       0xFFFFFFFF},
      {T::fineUnderline, "Fine Underline", "Light type on the picture with one thin line, no box", 0xFF7DD3FC,
       0x00000000, 0xFFFFFFFF},
      {T::goldSeal, "Gold Seal", "Gold initials medallion on a midnight blue plate", 0xFFD4AF37, 0xF20D1530,
       0xFFFFFFFF},
  };
  return presets;
}

}  // namespace app
