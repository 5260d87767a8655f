#pragma once

#include "platform/convert/AudioConvert.h"

struct AVDictionary;
struct AVFormatContext;
struct AVStream;

// The texts of a track as the tag libraries read them.
namespace platform::convert {

// The texts TagLib reads from the file (see probeAudio); false when it reads none.
bool tagsFromTagLib(const std::string &path, AudioTags &tags);

// libavformat's metadata (container first, then the stream's), for formats TagLib does not read.
void tagsFromFormat(const AVFormatContext *format, const AVStream *stream, AudioTags &tags);

} // namespace platform::convert
