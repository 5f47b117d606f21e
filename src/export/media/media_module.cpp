// The module of media libraries the app loads when first needed: the H.264 MP4 writer over
// libavformat, libavcodec (libx264) and libswscale, and the PDF text reader over poppler.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <poppler-document.h>
#include <poppler-page.h>

#include <map>

#include "src/export/media.h"

namespace tw {
namespace {

// Bits per second, the unit of libavcodec's bit_rate: on average about 750 kB for each second of
// video.
constexpr std::int64_t kBitRate = 6'000'000;

// av_strerror writes a generic text even for a code it does not know, so a message built from this
// has something to show.
std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// One output file per writer: `open` once, then `write` for each picture, then `finish`. Time is
// counted in frames, and a still picture is encoded once, however long it stays on screen.
class AvWriter final : public H264Writer {
 public:
  // Works after an `open` that failed at any step, because the free functions accept null. Without
  // a finished trailer the file is still open and is closed here; the format context goes last, as
  // it owns the stream.
  ~AvWriter() override {
    if (format_ && opened_file_ && !finished_) avio_closep(&format_->pb);
    sws_freeContext(scale_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_free_context(format_);
  }

  std::expected<void, std::string> open(const char* path, int width, int height) {
    av_log_set_level(AV_LOG_ERROR);
    // Asked for by name first, since a search by codec id returns whichever H.264 encoder is
    // registered first.
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec)
      return std::unexpected(std::string(
          "Videos need an H.264 encoder, and this system's libavcodec has none (install "
          "libx264 for it), then try again."));
    if (int code = avformat_alloc_output_context2(&format_, nullptr, "mp4", path); code < 0)
      return std::unexpected("the video could not be started (" + av_text(code) + ")");
    codec_ = avcodec_alloc_context3(codec);
    codec_->width = width;
    codec_->height = height;
    // One tick is one frame, which lets `write` use plain frame counts as timestamps.
    codec_->time_base = AVRational{1, kVideoFrameRate};
    codec_->framerate = AVRational{kVideoFrameRate, 1};
    codec_->sample_aspect_ratio = AVRational{1, 1};
    // This format halves the colour planes both ways, and libx264 refuses an odd width or height
    // with it.
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    codec_->bit_rate = kBitRate;
    codec_->field_order = AV_FIELD_PROGRESSIVE;
    // MP4 keeps the H.264 parameter sets in its header, not in the stream. The flag counts only if
    // it is set before avcodec_open2.
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Drawings on paper: a fast preset keeps up with the pictures, the rate keeps them sharp.
    av_opt_set(codec_->priv_data, "preset", "veryfast", 0);
    codec_->thread_count = 8;  // enough to keep ahead of the pictures on a shared machine
    if (int code = avcodec_open2(codec_, codec, nullptr); code < 0)
      return std::unexpected("the H.264 encoder did not start (" + av_text(code) + ")");
    stream_ = avformat_new_stream(format_, nullptr);
    if (!stream_) return std::unexpected(std::string("the video could not be started"));
    stream_->time_base = codec_->time_base;
    // Has to follow avcodec_open2, which produces the extra data that is copied into the stream
    // here.
    avcodec_parameters_from_context(stream_->codecpar, codec_);
    if (int code = avio_open(&format_->pb, path, AVIO_FLAG_WRITE); code < 0)
      return std::unexpected("the video file could not be made (" + av_text(code) + ")");
    // Set as soon as the file is open, so that a failure further down still gets it closed by the
    // destructor.
    opened_file_ = true;
    if (int code = avformat_write_header(format_, nullptr); code < 0)
      return std::unexpected("the video could not be started (" + av_text(code) + ")");
    frame_ = av_frame_alloc();
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = width;
    frame_->height = height;
    if (int code = av_frame_get_buffer(frame_, 0); code < 0)
      return std::unexpected("the video could not be started (" + av_text(code) + ")");
    packet_ = av_packet_alloc();
    // Both sizes are the same: this context only converts BGRA to planar YUV.
    scale_ = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                            SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scale_) return std::unexpected(std::string("the video's colour conversion did not start"));
    return {};
  }

  std::expected<void, std::string> write(const std::uint8_t* bgra, int stride,
                                         std::uint32_t repeat) override {
    // The encoder may still hold the buffer of the previous picture; in that case this gives the
    // frame a fresh one, so the conversion cannot overwrite a picture waiting to be encoded.
    if (int code = av_frame_make_writable(frame_); code < 0)
      return std::unexpected("the video stopped (" + av_text(code) + ")");
    const std::uint8_t* planes[] = {bgra};
    const int strides[] = {stride};
    sws_scale(scale_, planes, strides, 0, codec_->height, frame_->data, frame_->linesize);
    frame_->pts = next_pts_;
    // Packets can come out late and out of order, so the length is filed under the timestamp for
    // `drain` to find. With repeats of 3 and then 2, the pictures start at 0 and 3, and the next
    // one would start at 5. A repeat must be at least 1 to keep timestamps rising.
    repeats_[next_pts_] = repeat;
    next_pts_ += repeat;
    if (int code = avcodec_send_frame(codec_, frame_); code < 0)
      return std::unexpected("the video stopped (" + av_text(code) + ")");
    return drain();
  }

  std::expected<void, std::string> finish() override {
    // A null frame tells the encoder that no more pictures come; `drain` then gets everything it
    // still held, and only after that can the trailer index all samples.
    if (int code = avcodec_send_frame(codec_, nullptr); code < 0)
      return std::unexpected("the video did not finish (" + av_text(code) + ")");
    if (auto drained = drain(); !drained) return drained;
    if (int code = av_write_trailer(format_); code < 0)
      return std::unexpected("the video did not finish (" + av_text(code) + ")");
    // Set before the close, so the destructor leaves the file alone even if closing reports an
    // error, such as a failed write of the last buffered bytes.
    finished_ = true;
    if (int code = avio_closep(&format_->pb); code < 0)
      return std::unexpected("the video did not finish (" + av_text(code) + ")");
    return {};
  }

 private:
  std::expected<void, std::string> drain() {
    for (;;) {
      int code = avcodec_receive_packet(codec_, packet_);
      // Both are normal ends: the encoder wants another picture, or it has been flushed
      // completely.
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
      if (code < 0) return std::unexpected("the video stopped (" + av_text(code) + ")");
      // A picture that stays on screen is one sample that lasts all its frames.
      if (auto it = repeats_.find(packet_->pts); it != repeats_.end()) {
        packet_->duration = it->second;
        repeats_.erase(it);
      }
      // Writing the header may have changed the stream's time base. From 1/30 to 1/15360, say, a
      // timestamp of 3 becomes 1536; the duration is converted too, so it must be set before this.
      av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      // Takes over the packet's data and leaves the packet blank, ready for the next round.
      code = av_interleaved_write_frame(format_, packet_);
      if (code < 0)
        return std::unexpected("the video could not be written (" + av_text(code) + ")");
    }
  }

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  // Owned by `format_` and freed with it.
  AVStream* stream_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scale_ = nullptr;
  std::int64_t next_pts_ = 0;
  std::map<std::int64_t, std::uint32_t> repeats_;
  bool opened_file_ = false;
  bool finished_ = false;
};

}  // namespace
}  // namespace tw

// C linkage keeps the symbol name plain for lookup at run time. The caller owns the returned
// writer and deletes it through the virtual destructor; on failure the result is null and `error`
// is filled.
extern "C" __attribute__((visibility("default"))) tw::H264Writer* tw_open_h264_writer(
    const char* path, int width, int height, std::string* error) {
  auto writer = std::make_unique<tw::AvWriter>();
  if (auto opened = writer->open(path, width, height); !opened) {
    *error = opened.error();
    return nullptr;
  }
  return writer.release();
}

// `page` counts from zero while the message counts from one: asking for page 0 of an empty
// document reports page 1.
extern "C" __attribute__((visibility("default"))) bool tw_pdf_page_text(const char* pdf,
                                                                        std::size_t size, int page,
                                                                        std::string* text,
                                                                        std::string* error) {
  // Poppler reads from `pdf` without copying it, so the bytes must stay in place until this call
  // returns.
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(pdf, static_cast<int>(size)));
  if (!document) {
    *error = "the PDF could not be read";
    return false;
  }
  std::unique_ptr<poppler::page> one(document->create_page(page));
  if (!one) {
    *error = "the PDF has no page " + std::to_string(page + 1);
    return false;
  }
  // A byte array with no terminating zero, hence the copy by range.
  const auto bytes = one->text().to_utf8();
  text->assign(bytes.begin(), bytes.end());
  return true;
}
