// Recordings made for media tests without a sound server or a clock: the recorder's own writer fed with
// synthetic frames and a tone, as fast as it encodes.
#pragma once

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>

namespace mediatest {

// Writes an MP4 like the recorder's (H.264 High and AAC at 48 kHz stereo) of `seconds` at `fps`: every frame
// is a horizontal gradient that moves with the frame number over a mid-grey lower third, and the sound is a
// 440 Hz tone at half scale. The first frame comes `firstFrame` seconds after the sound begins (as a
// recording's first picture does), the others at the rate after it. False when the writer failed.
bool writeTestRecording(const QString& path, int width, int height, int fps, double seconds, double firstFrame = 0);

// The first audio stream's packets as an ADTS stream, bytes as stored (empty when there is none).
QByteArray audioStreamBytes(const QString& path);

}  // namespace mediatest
