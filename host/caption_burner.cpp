/*
 * Turns a channel call's loosely typed arguments into checked, timed captions and burns them into
 * a copy of a recording on a worker thread. ReadBurnRequest gives up at the first fault, so a
 * returned request holds only complete cues. Start packs it into a job with DrawCaption as the
 * drawing callback and pointers to the burner's own progress_ and cancel_, which is why the worker
 * must be joined before those members go. The completion is queued to the main thread, where the
 * worker is joined, running_ is cleared and the caller's callback receives the outcome.
 */
#include "host/caption_burner.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QtGlobal>

#include "host/recorder.h"

namespace host {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

constexpr size_t kMaxCues = 100000;
constexpr size_t kMaxCueTextBytes = 2000;
constexpr int kMaxLines = 3;

std::optional<double> readSeconds(const EncodableValue* value) {
  if (!value) return std::nullopt;
  // Infinity and NaN are refused here; NaN would otherwise pass the later start > end check, since
  // every ordered comparison with it is false.
  if (const auto* d = value->getIf<double>()) return std::isfinite(*d) ? std::optional<double>(*d) : std::nullopt;
  if (const auto* i = value->getIf<int32_t>()) return double(*i);
  if (const auto* l = value->getIf<int64_t>()) return double(*l);
  return std::nullopt;
}

const std::string* readText(const EncodableValue& map, const char* key) {
  const EncodableValue* value = map.find(key);
  return value ? value->getIf<std::string>() : nullptr;
}

}  // namespace

std::optional<BurnRequest> ReadBurnRequest(const EncodableValue& arguments, std::string& error) {
  if (!arguments.is<EncodableMap>()) {
    error = "no arguments were given";
    return std::nullopt;
  }
  BurnRequest request;
  const std::string* input = readText(arguments, "input");
  const std::string* output = readText(arguments, "output");
  if (!input || input->empty() || !output || output->empty()) {
    error = "the recording or the captioned video's file is not named";
    return std::nullopt;
  }
  // An existing file is compared by its canonical path, so a symbolic link or ".." does not hide
  // that both names mean one file. canonicalFilePath is empty for a file that does not exist,
  // hence the cleaned absolute path for a new output.
  const auto where = [](const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    return info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
  };
  if (where(*input) == where(*output)) {
    error = "the captioned video would replace the recording";
    return std::nullopt;
  }
  request.input = *input;
  request.output = *output;
  const EncodableValue* cues = arguments.find("cues");
  const EncodableList* list = cues ? cues->getIf<EncodableList>() : nullptr;
  if (!list) {
    error = "the captions are not a list";
    return std::nullopt;
  }
  if (list->size() > kMaxCues) {
    error = "there are too many captions";
    return std::nullopt;
  }
  request.cues.reserve(list->size());
  for (size_t i = 0; i < list->size(); ++i) {
    const EncodableValue& entry = (*list)[i];
    const std::string number = std::to_string(i + 1);
    if (!entry.is<EncodableMap>()) {
      error = "caption " + number + " is not a map";
      return std::nullopt;
    }
    const auto start = readSeconds(entry.find("start"));
    const auto end = readSeconds(entry.find("end"));
    const std::string* text = readText(entry, "text");
    if (!start || !end) {
      error = "caption " + number + " has no usable start or end";
      return std::nullopt;
    }
    // Equal start and end are accepted.
    if (*start > *end) {
      error = "caption " + number + " starts after it ends";
      return std::nullopt;
    }
    if (!text) {
      error = "caption " + number + " has no text";
      return std::nullopt;
    }
    // The limit counts UTF-8 bytes, not characters: 1000 two-byte letters just fit.
    if (text->size() > kMaxCueTextBytes) {
      error = "caption " + number + " is too long";
      return std::nullopt;
    }
    request.cues.push_back({*start, *end, *text});
  }
  return request;
}

platform::media::CaptionPicture DrawCaption(const std::string& utf8, int frameWidth, int frameHeight) {
  platform::media::CaptionPicture picture;
  if (frameWidth < 16 || frameHeight < 16) return picture;
  QString text = QString::fromUtf8(utf8).trimmed();
  // QTextLayout does not break a line at a newline character, but does at U+2028.
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  if (text.isEmpty()) return picture;

  // Sizes follow the frame's shorter side, so a vertical video gets the same text as a landscape one.
  const double unit = std::min(frameWidth, frameHeight);
  QFont font(QStringLiteral("sans-serif"));
  // A 1920x1080 frame has unit 1080, so the font is 54 pixels, padX 32.4 and maxLineWidth 1920 *
  // 0.88 - 64.8 = 1624.8.
  font.setPixelSize(std::clamp(int(std::lround(unit * 0.05)), 10, 160));
  font.setWeight(QFont::DemiBold);
  font.setStyleStrategy(QFont::PreferAntialias);
  const QFontMetricsF metrics(font);
  const double padX = font.pixelSize() * 0.6, padY = font.pixelSize() * 0.3;
  const double maxLineWidth = frameWidth * 0.88 - 2 * padX;

  QTextLayout layout(text, font);
  QTextOption option(Qt::AlignHCenter);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  std::vector<QString> lines;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // Setting the width is what fits text into the line, so it must come before the line's start
    // and length are read. Trimming drops the space at the break, which would shift the centred
    // line.
    line.setLineWidth(maxLineWidth);
    lines.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  if (int(lines.size()) > kMaxLines) {
    // The rest goes into the last line, cut with an ellipsis.
    QString rest;
    // With five lines, the third to fifth are joined before resize drops the last two. The
    // ellipsis appears only if the joined text is wider than a line.
    for (size_t i = kMaxLines - 1; i < lines.size(); ++i) rest += (rest.isEmpty() ? QString() : QStringLiteral(" ")) + lines[i];
    lines.resize(kMaxLines);
    lines.back() = metrics.elidedText(rest, Qt::ElideRight, maxLineWidth);
  }
  double textWidth = 0;
  for (const QString& line : lines) textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
  const double lineHeight = metrics.height();
  // Rounded up to an even number (101 becomes 102, 100 stays 100), then capped at the frame's own
  // size.
  const int width = std::min(frameWidth, (int(std::ceil(textWidth + 2 * padX)) + 1) & ~1);
  const int height = std::min(frameHeight, (int(std::ceil(lineHeight * lines.size() + 2 * padY)) + 1) & ~1);
  const int bottomMargin = int(std::lround(frameHeight * 0.06));

  QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The painter lives in its own block so that it has finished with the image before the rows
    // are copied out.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 150));
    const double radius = font.pixelSize() * 0.3;
    painter.drawRoundedRect(QRectF(0, 0, width, height), radius, radius);
    QPen outline(QColor(0, 0, 0, 220), std::max(1.0, font.pixelSize() * 0.1));
    outline.setJoinStyle(Qt::RoundJoin);
    for (size_t i = 0; i < lines.size(); ++i) {
      const double lineWidth = metrics.horizontalAdvance(lines[i]);
      const QPointF baseline((width - lineWidth) / 2.0, padY + lineHeight * double(i) + metrics.ascent());
      QPainterPath path;
      path.addText(baseline, font, lines[i]);
      // The outline is stroked first and the white fill covers its inner half, so the letters keep
      // their full weight.
      painter.strokePath(path, outline);
      painter.fillPath(path, Qt::white);
    }
  }
  picture.width = width;
  picture.height = height;
  // The corner is rounded down to even coordinates: a box 1002 wide in a 1920 frame starts at 458,
  // not 459.
  picture.x = ((frameWidth - width) / 2) & ~1;
  picture.y = std::max(0, frameHeight - bottomMargin - height) & ~1;
  picture.rgba.resize(size_t(width) * height * 4);
  // Copied row by row, so the result is tightly packed whatever the image's stride. The colours
  // stay premultiplied by alpha.
  for (int row = 0; row < height; ++row) {
    std::copy_n(image.constScanLine(row), size_t(width) * 4, picture.rgba.data() + size_t(row) * width * 4);
  }
  return picture;
}

CaptionBurner::CaptionBurner() = default;

CaptionBurner::~CaptionBurner() {
  // Set before the join, or the destructor would wait for the whole burn.
  cancel_ = true;
  if (thread_.joinable()) thread_.join();
}

// False means done is dropped uncalled. True also covers a thread that could not be created: done
// has then already run, inside this call, with the failure's message.
bool CaptionBurner::Start(BurnRequest request, Done done) {
  if (running_) return false;
  if (thread_.joinable()) thread_.join();
  running_ = true;
  cancel_ = false;
  progress_ = 0;
  auto job = std::make_shared<platform::media::BurnJob>();
  job->input = std::move(request.input);
  job->output = std::move(request.output);
  job->cues = std::move(request.cues);
  job->drawCaption = DrawCaption;
  job->bitrate = VideoBitrate;
  job->progress = &progress_;
  job->cancel = &cancel_;
  qInfo("captions: burning %zu cue(s) into a copy of %s", job->cues.size(), job->input.c_str());
  // Shared because both the worker's completion and the catch block below need the callback,
  // whichever of them comes to run.
  auto finish = std::make_shared<Done>(std::move(done));
  try {
    thread_ = std::thread([this, job, finish] {
      const std::string error = platform::media::BurnCaptions(*job);
      // Back on the main thread; dropped if the burner went meanwhile.
      QMetaObject::invokeMethod(
          &context_,
          [this, job, error, finish] {
            // The worker may still be returning from posting this call; joining it first leaves
            // thread_ free for the next Start.
            if (thread_.joinable()) thread_.join();
            running_ = false;
            if (error.empty()) {
              qInfo("captions: wrote %s", job->output.c_str());
            } else {
              qWarning("captions: burning failed: %s", error.c_str());
            }
            (*finish)(error);
          },
          Qt::QueuedConnection);
    });
  } catch (const std::system_error& e) {
    running_ = false;
    qWarning("captions: no thread for burning (%s)", e.what());
    (*finish)("the studio could not start the work");
  }
  return true;
}

// Stays at the last value reached until the queued completion has run on the main thread, not
// merely until the worker ends.
int CaptionBurner::Progress() const { return running_ ? progress_.load() : -1; }

}  // namespace host
