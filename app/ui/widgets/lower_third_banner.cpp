/*
 * Draws a participant's lower third by building a node tree for the chosen style, laying it out
 * and painting it into a cached picture. paintInCorner() measures the banner with naturalSize(),
 * shrinks it to the area and calls paint(), which finds or makes the picture for that content and
 * device scale and copies it onto whole pixels. Blur behind glass parts depends on what lies
 * underneath, so it is painted afresh each time, before the picture. Sizes and pictures sit in
 * static caches shared by all banners; these have no lock, so calls belong on one thread. The view
 * swaps its whole banner on a change.
 */
#include "app/ui/widgets/lower_third_banner.h"

#include <cmath>

#include <QCache>
#include <QPainter>

#include "app/ui/widgets/lower_third_banner_kit.h"

namespace app {

namespace {

constexpr double kOnThreshold = 0.4;
constexpr double kInkThreshold = 0.16;
constexpr double kInkStep = 0.15;

// Turns an sRGB channel (0..1) into linear light, with a straight segment near black: 0.5 becomes
// about 0.214.
double channel(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double deviceScale(const QPainter& p) {
  const QTransform t = p.deviceTransform();
  // A uniform scale k has determinant k * k, so the root gives k back: a pixel ratio of 2 under a
  // fit of 0.75 yields 1.5. The floor keeps a collapsed transform from giving a scale of zero.
  return std::max(0.01, std::sqrt(std::abs(t.determinant())));
}

// What a picture of the banner depends on, apart from the device scale.
QString contentKey(const LowerThirdBanner& b, std::optional<double> maxWidth) {
  // A new field that alters the drawing must join this key, or a stale picture is reused.
  // showLowerThird() is absent because callers return before making a key when it is false.
  const LowerThirdStyle& s = b.style;
  // The \x1f separators keep texts apart: name "A" with title "BC" must not share a key with "AB"
  // and "C".
  return QStringLiteral("%1\x1f%2\x1f%3\x1f%4|%5|%6|%7|%8|%9")
      .arg(b.participant.name(), b.participant.title(), b.participant.avatarInitials())
      .arg(int(s.id))
      .arg(s.accentColor, 8, 16)
      .arg(s.plateColor, 8, 16)
      .arg(s.nameColor, 8, 16)
      .arg(b.compact ? 1 : 0)
      .arg(maxWidth ? QString::number(*maxWidth, 'f', 3) : QStringLiteral("-"));
}

// A banner drawn once at one device scale.
struct Picture {
  QImage image;                       // premultiplied ARGB, device pixels
  QPoint origin;                      // where the banner's (0, 0) lies in the image, device pixels
  std::vector<lt::BackdropMask> backdrops;  // blurred live behind the picture
};

QCache<QString, Picture>& pictures() {
  // A picture of 800 by 160 pixels costs 512000 bytes, so about 131 of them fit before the least
  // recently used are evicted.
  static QCache<QString, Picture> cache(64 * 1024 * 1024);  // cost: bytes of the images
  return cache;
}

QCache<QString, QSizeF>& naturalSizes() {
  // Each entry has the default cost of 1, so this holds up to 512 sizes.
  static QCache<QString, QSizeF> cache(512);
  return cache;
}

}  // namespace

LowerThirdBanner::LowerThirdBanner(Participant participant, LowerThirdStyle style, bool compact)
    : participant(std::move(participant)), style(std::move(style)), compact(compact) {}

LowerThirdBanner::TextSizes LowerThirdBanner::textSizes(bool compact) {
  return compact ? TextSizes{13, 10.5} : TextSizes{16, 12.5};
}

LowerThirdTemplateId LowerThirdBanner::builderFor(LowerThirdTemplateId id) {
  const int index = static_cast<int>(id);
  // Values outside 0..15, such as -1, fall back to goldSeal, so build() always has a template to
  // use.
  return index >= 0 && index <= 15 ? id : LowerThirdTemplateId::goldSeal;
}

// fromRgba() keeps the alpha byte; QColor's constructor from a QRgb would ignore it.
QColor LowerThirdBanner::accent() const { return QColor::fromRgba(style.accentColor); }
QColor LowerThirdBanner::plate() const { return QColor::fromRgba(style.plateColor); }
QColor LowerThirdBanner::nameColour() const { return QColor::fromRgba(style.nameColor); }

std::unique_ptr<lt::Node> LowerThirdBanner::build() const {
  // Null means there is nothing to show, and callers must test for it.
  if (!participant.showLowerThird()) return nullptr;
  const auto [N, T] = textSizes(compact);
  using Id = LowerThirdTemplateId;
  switch (builderFor(style.id)) {
    case Id::cleanMinimal: return _buildCleanMinimal(N, T);
    case Id::classicBroadcast: return _buildClassicBroadcast(N, T);
    case Id::royalBlackGold: return _buildRoyalBlackGold(N, T);
    case Id::neonGlass: return _buildNeonGlass(N, T);
    case Id::breakingNews: return _buildBreakingNews(N, T);
    case Id::podcastPill: return _buildPodcastPill(N, T);
    case Id::corporateRibbon: return _buildCorporateRibbon(N, T);
    case Id::cyberGradient: return _buildCyberGradient(N, T);
    case Id::editorialSerif: return _buildEditorialSerif(N, T);
    case Id::warmElegant: return _buildWarmElegant(N, T);
    case Id::lecture: return _buildLecture(N, T);
    case Id::socialHandle: return _buildSocialHandle(N, T);
    case Id::sportsSlant: return _buildSportsSlant(N, T);
    case Id::softPastel: return _buildSoftPastel(N, T);
    case Id::newsroomSplit: return _buildNewsroomSplit(N, T);
    case Id::fineUnderline: return _buildFineUnderline(N, T);
    // Leaves the switch for the shared return below. There is no default label, so a compiler
    // warning can point out an enumerator without a case.
    case Id::goldSeal: break;
  }
  return _buildGoldSeal(N, T);
}

std::unique_ptr<lt::Node> LowerThirdBanner::buildLaidOut(double maxWidth) const {
  auto tree = build();
  if (!tree) return nullptr;
  // Layout must come first, as it yields the size that place() assigns. The tree sits at (0, 0);
  // callers move the painter instead.
  const QSizeF size = tree->layout(maxWidth);
  tree->place(QRectF(QPointF(0, 0), size));
  return tree;
}

QSizeF LowerThirdBanner::naturalSize() const {
  if (!participant.showLowerThird()) return {0, 0};
  const QString key = contentKey(*this, std::nullopt);
  if (const QSizeF* known = naturalSizes().object(key)) return *known;
  auto tree = build();
  const QSizeF size = tree ? tree->layout(lt::kUnbounded) : QSizeF(0, 0);
  // The cache owns the new object and may delete it later, so the local copy is returned.
  naturalSizes().insert(key, new QSizeF(size));
  return size;
}

double LowerThirdBanner::fitScale(double width) const {
  const double natural = naturalSize().width();
  // Banners are never enlarged, and an empty one avoids the division. A natural width of 400 in
  // 300 gives 0.75; a negative width gives 0.
  if (natural <= 0 || natural <= width) return 1.0;
  return std::max(0.0, width) / natural;
}

void LowerThirdBanner::paintInCorner(QPainter& painter, const QRectF& area) const {
  const QSizeF size = naturalSize();
  if (size.isEmpty()) return;
  const double scale = fitScale(area.width());
  if (scale <= 0) return;
  painter.save();
  // Anchors the bottom left corner: with the area's bottom at 200, a height of 80 and a scale of
  // 0.75, the top lies at 140. Translating before scaling keeps the offset in the area's units.
  painter.translate(area.left(), area.bottom() - size.height() * scale);
  painter.scale(scale, scale);
  paint(painter, QPointF(0, 0));
  painter.restore();
}

void LowerThirdBanner::paint(QPainter& painter, QPointF topLeft, std::optional<double> maxWidth) const {
  if (!participant.showLowerThird()) return;
  const QTransform toDevice = painter.deviceTransform();
  // Cached pictures suit a uniform scale with translation; 1.5 across and 1.0 down, for instance,
  // takes the direct path.
  if (toDevice.type() > QTransform::TxScale || std::abs(toDevice.m11() - toDevice.m22()) > 1e-9) {
    // Rotated or stretched: no cached picture fits; draw the tree directly.
    auto tree = buildLaidOut(maxWidth.value_or(lt::kUnbounded));
    if (!tree) return;
    painter.save();
    painter.translate(topLeft);
    // No device-aligned blur exists under such a transform: the glass cards show their fill alone.
    tree->paint(painter);
    painter.restore();
    return;
  }

  const double k = deviceScale(painter);
  // The scale is part of the key because pictures hold device pixels: 1.25 adds "@1.2500", and
  // another scale gets its own picture.
  const QString key = contentKey(*this, maxWidth) + QStringLiteral("@") + QString::number(k, 'f', 4);
  Picture* picture = pictures().object(key);
  if (!picture) {
    auto tree = buildLaidOut(maxWidth.value_or(lt::kUnbounded));
    if (!tree) return;
    auto made = std::make_unique<Picture>();
    const QRectF bounds = tree->visualBounds();
    // Rounds outward so that partly covered edge pixels are kept: a left edge of -3 at scale 1.25
    // is -3.75 and becomes -4, which makes the origin's x 4.
    const QRect device = QRectF(bounds.topLeft() * k, bounds.size() * k).toAlignedRect();
    // An image without area would be null and could not be painted on, hence at least one pixel.
    made->image = QImage(device.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    made->image.fill(Qt::transparent);
    made->origin = -device.topLeft();
    {
      // The block ends this painter before the image is cached and drawn.
      QPainter p(&made->image);
      p.setRenderHint(QPainter::Antialiasing);
      p.setRenderHint(QPainter::TextAntialiasing);
      // Translating first keeps the origin in device pixels; after scale() it would be multiplied
      // by k.
      p.translate(made->origin);
      p.scale(k, k);
      tree->paint(p);
    }
    std::vector<lt::Backdrop> backdrops;
    tree->collectBackdrops(backdrops);
    for (const lt::Backdrop& b : backdrops) made->backdrops.push_back(lt::makeBackdropMask(b, k));
    picture = made.get();
    qsizetype cost = made->image.sizeInBytes();
    for (const lt::BackdropMask& b : made->backdrops) cost += b.mask.sizeInBytes();
    // insert() takes ownership and deletes a picture it refuses, so the pointer must not be used
    // after a false result.
    if (!pictures().insert(key, made.release(), cost)) return;  // larger than the whole cache: nothing drawn
  }

  // Whole device pixels, so the picture is copied and not resampled.
  const QPointF exact = toDevice.map(topLeft);
  const QPointF snapped(std::round(exact.x()), std::round(exact.y()));
  const QPoint origin(int(snapped.x()), int(snapped.y()));
  for (const lt::BackdropMask& b : picture->backdrops) lt::paintBackdropBlur(painter, origin, b);
  painter.save();
  const QTransform world = painter.worldTransform();
  // toDevice is the world transform followed by the painter's view and pixel ratio part. Its
  // inverse times world undoes that part, leaving a plain shift in device pixels: a banner at x
  // 100 with origin 4 has its image drawn at 96.
  painter.setWorldTransform(QTransform::fromTranslate(snapped.x() - picture->origin.x(), snapped.y() - picture->origin.y()) *
                            toDevice.inverted() * world);
  painter.drawImage(QPointF(0, 0), picture->image);
  painter.restore();
}

void LowerThirdBanner::clearCache() {
  // Needed when something outside the keys changes how banners look or measure.
  pictures().clear();
  naturalSizes().clear();
}

double LowerThirdBanner::luminance(const QColor& colour) {
  const QColor c = colour.toRgb();
  // The weights add up to 1, so black gives 0 and white 1; alpha plays no part.
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

QColor LowerThirdBanner::_on(const QColor& fill) {
  // Pure yellow, at about 0.93, gets the near-black text; pure blue, at 0.07, gets white.
  return luminance(fill) > kOnThreshold ? QColor::fromRgba(0xFF101014) : QColor::fromRgba(0xFFFFFFFF);
}

QColor LowerThirdBanner::_ink(const QColor& colour) {
  QColor c = colour.toRgb();
  // Each step keeps at least 15 % of the way to black, so the luminance reaches 0.16 within a few dozen steps.
  for (int step = 0; step < 64 && luminance(c) > kInkThreshold; ++step) c = lt::towardBlack(c, kInkStep);
  return c;
}

std::unique_ptr<lt::TextNode> LowerThirdBanner::_nameText(const QString& text, const QColor& colour, int weight,
                                                          double size, const NameOptions& options) {
  lt::TextSpec spec;
  spec.text = text;
  spec.color = colour;
  spec.weight = weight;
  spec.size = size;
  spec.letterSpacing = options.ls;
  spec.height = 1.15;
  spec.oneLine = true;
  // "serif" expands to a list of fallbacks, another name is used alone, and an empty one leaves
  // the spec's default families.
  if (options.family == QLatin1String("serif")) {
    spec.families = {QStringLiteral("serif"), QStringLiteral("Georgia"), QStringLiteral("Times New Roman")};
  } else if (!options.family.isEmpty()) {
    spec.families = {options.family};
  }
  return std::make_unique<lt::TextNode>(std::move(spec));
}

std::unique_ptr<lt::TextNode> LowerThirdBanner::_titleText(const QString& text, const QColor& colour, int weight,
                                                           double size, const TitleOptions& options) {
  lt::TextSpec spec;
  // Capitals are made before layout, so the measured width is that of the drawn text; "ß", for
  // one, becomes "SS".
  spec.text = options.upper ? text.toUpper() : text;
  spec.color = colour;
  spec.weight = weight;
  spec.size = size;
  spec.letterSpacing = options.ls;
  spec.height = 1.2;
  spec.oneLine = true;
  return std::make_unique<lt::TextNode>(std::move(spec));
}

// ---- LowerThirdBannerView ------------------------------------------------------------------------------------

LowerThirdBannerView::LowerThirdBannerView(Participant participant, LowerThirdStyle style, bool compact,
                                           QWidget* parent)
    : QWidget(parent), banner_(std::in_place, std::move(participant), std::move(style), compact) {
  setAttribute(Qt::WA_TranslucentBackground);
  // The height stays at the hint while the width may shrink, in which case paintInCorner() scales
  // the banner down.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LowerThirdBannerView::replace(LowerThirdBanner banner) {
  // Read before the banner is replaced; the layout is then disturbed only if the size really
  // changed.
  const QSize before = sizeHint();
  banner_.emplace(std::move(banner));
  if (sizeHint() != before) updateGeometry();
  update();
}

void LowerThirdBannerView::setParticipant(Participant participant) {
  // The new banner is complete before replace() destroys the old one whose style it copies.
  replace(LowerThirdBanner(std::move(participant), banner_->style, banner_->compact));
}

void LowerThirdBannerView::setStyle(LowerThirdStyle style) {
  replace(LowerThirdBanner(banner_->participant, std::move(style), banner_->compact));
}

void LowerThirdBannerView::setCompact(bool compact) {
  replace(LowerThirdBanner(banner_->participant, banner_->style, compact));
}

QSize LowerThirdBannerView::sizeHint() const {
  const QSizeF natural = banner_->naturalSize();
  // Rounded up so the view is not narrower than its banner: 200 for a width of 200.2 would make
  // fitScale() shrink it slightly.
  return {int(std::ceil(natural.width())), int(std::ceil(natural.height()))};
}

void LowerThirdBannerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  banner_->paintInCorner(p, QRectF(rect()));
}

}  // namespace app
