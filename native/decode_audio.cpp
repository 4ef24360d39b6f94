// Decoding of an audio or video file into mono 32-bit float samples at the
// file's own rate, over FFmpeg: the first audio stream is decoded, every
// frame converted to interleaved floats and mixed down to one channel (the
// mean of its channels) as it arrives. Built as a library of its own
// (libtalvane_media.so), which native/decode_audio_loader.cpp loads on the
// first decoding: FFmpeg and the many codec libraries it links are mapped
// only in a process that decodes a file.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include "native/media_decoder.h"
#include "platform/text.h"

namespace {

constexpr double kMaxSeconds = 10800.0;  // three hours

// Demuxers of audio and video files that read nothing but their own file
// (FFmpeg's names; a demuxer whose name lists several formats is allowed
// by any of them). Playlists (hls, dash), concat lists, image sequences
// and the like are left out: they open other files.
constexpr const char* kPlainDemuxers =
    "aac,ac3,aiff,amr,amrnb,amrwb,ape,asf,au,avi,caf,dsf,dts,dtshd,dv,eac3,flac,flv,gsm,loas,matroska,mlp,mov,mp3,"
    "mpc,mpc8,mpeg,mpegts,mxf,nut,ogg,oma,rm,shn,tak,truehd,tta,voc,w64,wav,wsd,wtv,wv,xwma";

constexpr const char* kNoPath = "Не указан файл";
constexpr const char* kBadPath = "Не удалось прочитать путь файла";
constexpr const char* kTooLong = "Файл длиннее 3 часов — разбейте на части";
constexpr const char* kNoAudio = "В файле нет аудиодорожки";
constexpr const char* kEmpty = "Аудио пустое или не читается";
constexpr const char* kNoMemory = "Не хватило памяти на декодирование";

std::string read_failure(std::optional<int> averror) {
  std::string reason = "неизвестная причина";
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (averror && av_strerror(*averror, text, sizeof text) == 0 && text[0] != '\0') reason = text;
  return "Не удалось прочитать аудио: " + reason;
}

struct FormatInput {
  AVFormatContext* ctx = nullptr;
  ~FormatInput() { avformat_close_input(&ctx); }
};
struct Decoder {
  AVCodecContext* ctx = nullptr;
  ~Decoder() { avcodec_free_context(&ctx); }
};
struct Packet {
  AVPacket* packet = av_packet_alloc();
  ~Packet() { av_packet_free(&packet); }
};
struct Frame {
  AVFrame* frame = av_frame_alloc();
  ~Frame() { av_frame_free(&frame); }
};
struct Options {
  AVDictionary* dict = nullptr;
  ~Options() { av_dict_free(&dict); }
};

// Converts decoded frames of any sample format to interleaved floats,
// keeping their rate and channels, and appends their per-frame mean.
class MonoMixer {
 public:
  explicit MonoMixer(int fallback_channels) : fallback_channels_(fallback_channels) {}
  ~MonoMixer() {
    swr_free(&swr_);
    av_channel_layout_uninit(&layout_);
  }
  MonoMixer(const MonoMixer&) = delete;
  MonoMixer& operator=(const MonoMixer&) = delete;

  // A frame that cannot be converted adds nothing.
  void add(const AVFrame* frame, std::vector<float>& mono) {
    if (frame->nb_samples <= 0 || !prepare(frame)) return;
    int channels = layout_.nb_channels;
    interleaved_.resize(static_cast<std::size_t>(frame->nb_samples) * channels);
    auto* out = reinterpret_cast<std::uint8_t*>(interleaved_.data());
    int frames = swr_convert(swr_, &out, frame->nb_samples, const_cast<const std::uint8_t**>(frame->extended_data),
                             frame->nb_samples);
    if (frames <= 0) return;
    if (channels == 1) {
      mono.insert(mono.end(), interleaved_.begin(), interleaved_.begin() + frames);
      return;
    }
    for (int i = 0; i < frames; ++i) {
      float sum = 0.0f;
      for (int c = 0; c < channels; ++c) sum += interleaved_[static_cast<std::size_t>(i) * channels + c];
      mono.push_back(sum / static_cast<float>(channels));
    }
  }

 private:
  // (Re)builds the converter when the frame's format, rate or channels differ
  // from the last frame's.
  bool prepare(const AVFrame* frame) {
    AVChannelLayout layout{};
    if (frame->ch_layout.nb_channels >= 1) {
      if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0) return false;
    } else {
      av_channel_layout_default(&layout, fallback_channels_);
    }
    bool same = swr_ && frame->format == format_ && frame->sample_rate == rate_ &&
                av_channel_layout_compare(&layout, &layout_) == 0;
    if (same) {
      av_channel_layout_uninit(&layout);
      return true;
    }
    swr_free(&swr_);
    av_channel_layout_uninit(&layout_);
    layout_ = layout;
    format_ = frame->format;
    rate_ = frame->sample_rate > 0 ? frame->sample_rate : 1;
    if (swr_alloc_set_opts2(&swr_, &layout_, AV_SAMPLE_FMT_FLT, rate_, &layout_, static_cast<AVSampleFormat>(format_),
                            rate_, 0, nullptr) < 0 ||
        swr_init(swr_) < 0) {
      swr_free(&swr_);
      return false;
    }
    return true;
  }

  int fallback_channels_;
  SwrContext* swr_ = nullptr;
  AVChannelLayout layout_{};
  int format_ = -1;
  int rate_ = 0;
  std::vector<float> interleaved_;
};

struct Decoded {
  std::vector<float> mono;
  std::uint32_t rate = 0;
};

// Sends one packet (null: the end of the stream) and collects every frame
// the decoder has ready. A packet the decoder refuses adds nothing.
void decode_packet(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame, MonoMixer& mixer, Decoded& out) {
  if (avcodec_send_packet(decoder, packet) < 0) return;
  while (avcodec_receive_frame(decoder, frame) >= 0) {
    if (out.rate == 0 && frame->sample_rate > 0) out.rate = static_cast<std::uint32_t>(frame->sample_rate);
    mixer.add(frame, out.mono);
    av_frame_unref(frame);
  }
}

// The decoding steps; the first failure gives its text.
std::expected<Decoded, std::string> decode_file(const char* path) {
  if (path == nullptr || path[0] == '\0') return std::unexpected(kNoPath);
  if (!talvane::text::is_valid_utf8(path)) return std::unexpected(kBadPath);

  // Only the file protocol and plain media formats: a name like "http:…"
  // or "concat:…", or a playlist, concat list or image sequence inside the
  // file, cannot make the decoder open anything but the file itself.
  Options options;
  av_dict_set(&options.dict, "protocol_whitelist", "file", 0);
  av_dict_set(&options.dict, "format_whitelist", kPlainDemuxers, 0);
  FormatInput input;
  std::string url = std::string("file:") + path;
  if (avformat_open_input(&input.ctx, url.c_str(), nullptr, &options.dict) < 0) return std::unexpected(kNoAudio);
  avformat_find_stream_info(input.ctx, nullptr);

  if (input.ctx->duration != AV_NOPTS_VALUE) {
    double seconds = static_cast<double>(input.ctx->duration) / AV_TIME_BASE;
    if (std::isfinite(seconds) && seconds > kMaxSeconds) return std::unexpected(kTooLong);
  }

  const AVStream* stream = nullptr;
  for (unsigned i = 0; i < input.ctx->nb_streams; ++i) {
    if (input.ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      stream = input.ctx->streams[i];
      break;
    }
  }
  if (!stream) return std::unexpected(kNoAudio);

  Decoded out;
  const AVCodecParameters* params = stream->codecpar;
  if (params->sample_rate > 0) out.rate = static_cast<std::uint32_t>(params->sample_rate);
  int track_channels = params->ch_layout.nb_channels;

  const AVCodec* codec = avcodec_find_decoder(params->codec_id);
  if (!codec) return std::unexpected(read_failure(AVERROR_DECODER_NOT_FOUND));
  Decoder decoder;
  decoder.ctx = avcodec_alloc_context3(codec);
  if (!decoder.ctx) return std::unexpected(read_failure(AVERROR(ENOMEM)));
  if (int err = avcodec_parameters_to_context(decoder.ctx, params); err < 0) return std::unexpected(read_failure(err));
  if (int err = avcodec_open2(decoder.ctx, codec, nullptr); err < 0) return std::unexpected(read_failure(err));

  Packet packet;
  Frame frame;
  if (!packet.packet || !frame.frame) return std::unexpected(kNoMemory);
  MonoMixer mixer(track_channels > 1 ? track_channels : 1);
  int err = 0;
  while ((err = av_read_frame(input.ctx, packet.packet)) >= 0) {
    if (packet.packet->stream_index == stream->index)
      decode_packet(decoder.ctx, packet.packet, frame.frame, mixer, out);
    av_packet_unref(packet.packet);
  }
  if (err != AVERROR_EOF) return std::unexpected(read_failure(err));
  decode_packet(decoder.ctx, nullptr, frame.frame, mixer, out);

  if (out.mono.empty() || out.rate == 0) return std::unexpected(kEmpty);
  return out;
}

void set_error(DecodedAudio* audio, const std::string& text) {
  audio->samples = nullptr;
  audio->count = 0;
  audio->sample_rate = 0;
  audio->error = strdup(text.c_str());  // null when even that fails
}

}  // namespace

extern "C" DecodedAudio* talvane_media_decode_audio(const char* path) {
  auto* audio = static_cast<DecodedAudio*>(std::calloc(1, sizeof(DecodedAudio)));
  if (!audio) return nullptr;
  // FFmpeg would otherwise write its warnings into the log.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  try {
    auto decoded = decode_file(path);
    if (!decoded) {
      set_error(audio, decoded.error());
      return audio;
    }
    std::size_t bytes = decoded->mono.size() * sizeof(float);
    auto* samples = static_cast<float*>(std::malloc(bytes));
    if (!samples) {
      set_error(audio, kNoMemory);
      return audio;
    }
    std::memcpy(samples, decoded->mono.data(), bytes);
    audio->samples = samples;
    audio->count = decoded->mono.size();
    audio->sample_rate = decoded->rate;
  } catch (const std::bad_alloc&) {
    set_error(audio, kNoMemory);
  } catch (...) {
    set_error(audio, read_failure(std::nullopt));
  }
  return audio;
}

extern "C" void talvane_media_decode_free(DecodedAudio* audio) {
  if (!audio) return;
  std::free(audio->samples);
  std::free(audio->error);
  std::free(audio);
}
