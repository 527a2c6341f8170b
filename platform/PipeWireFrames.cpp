/*
 * Receives a screen's frames from a PipeWire node over a handed-in descriptor and, on request,
 * writes a cropped I420 stream at a fixed rate to another descriptor. open() duplicates the
 * descriptor, starts a PipeWire thread loop, proves the connection with one round trip and
 * connects an input stream. The loop's callbacks copy each usable frame into the shared latest
 * buffer under frameMutex and wake waiters. startWriting() needs an open stream with a frame; its
 * writer thread wakes at each due time, converts the newest frame or repeats the last conversion,
 * and writes it. Ends and the first frame reach the owner's thread as queued calls.
 */
#include "platform/PipeWireFrames.h"

#include <QMetaObject>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace {
// Bounds on the rate startWriting() accepts; a NaN rate fails both comparisons there and is
// refused too.
constexpr double MinFps = 1.0;
constexpr double MaxFps = 240.0;
// How long open() waits for PipeWire to answer its first round trip.
constexpr int ConnectTimeoutSeconds = 5;
// How long a stop waits for the reader to take the frames still due.
constexpr auto FlushTime = std::chrono::milliseconds(1000);

// Callers pass positive codes, negating PipeWire's negative results first.
QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// pw_init runs once per process however many objects open streams, and nothing here undoes it.
void initPipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}
} // namespace

// State shared by three threads: the caller's thread running the public methods, the PipeWire loop
// thread running the callbacks, and the writer thread; each group of fields is guarded as its
// heading says.
struct PipeWireFrames::Private {
    PipeWireFrames *q = nullptr;

    // --- PipeWire, touched on its own thread (or under the loop's lock)
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_stream *stream = nullptr;
    spa_hook coreListener{};
    spa_hook streamListener{};
    spa_video_info_raw format{};
    bool formatKnown = false;
    bool swapRedBlue = false; // RGBx arrives, BGRx is written
    // Scratch buffer that onProcess fills outside the lock and then swaps with latest, so the lock
    // covers only the swap; afterwards it holds the older frame's storage for reuse.
    std::vector<uint8_t> incoming;
    // Sequence number of the round trip connectCore waits for; coreDone compares against it before
    // setting syncDone.
    int syncSeq = -1;
    bool syncDone = false;
    QString connectError;
    bool streaming = false;
    // closing silences the callbacks during teardown; endReported keeps the loop thread from
    // posting more than one end per stream.
    bool closing = false;
    bool endReported = false;

    // --- the latest frame, shared between the threads
    mutable std::mutex frameMutex;
    mutable std::condition_variable frameArrived;
    std::vector<uint8_t> latest; // packed rows, width * 4 bytes each
    int width = 0;
    int height = 0;
    // Zero means no frame yet, which waitForFrame and latestFrame test, and startWriting sees as
    // an empty size.
    qint64 serial = 0; // frames received

    // --- the writer
    std::thread writer;
    std::mutex writerMutex;
    std::condition_variable writerWake;
    std::atomic<bool> stopWriter{false};
    std::chrono::steady_clock::time_point stopAt; // set with stopWriter, under writerMutex
    // Set by startWriting, cleared by stopWriting and by the writer when its loop exits, so
    // isWriting() turns false also when the writer ends by itself.
    std::atomic<bool> writing{false};
    // crop, fd and fps are set before the writer starts and then only read by it.
    QRect crop;
    int fd = -1;
    double fps = 0;
    // Atomic so counters() can read them while the writer counts.
    std::atomic<qint64> written{0};
    std::atomic<qint64> repeated{0};
    std::atomic<qint64> late{0};

    QString errorText;

    // Queues reportEnd on the owner's thread so ended() is emitted there and not on the PipeWire
    // or writer thread; the lambda carries copies of end and detail.
    void post(End end, const QString &detail) {
        PipeWireFrames *owner = q;
        QMetaObject::invokeMethod(
            owner, [owner, end, detail] { owner->reportEnd(end, detail); }, Qt::QueuedConnection);
    }

    // Clears what an earlier stream left, before a new one opens.
    void forgetLastStream();
    // Under the loop's lock; each returns the cause in words when it failed.
    QString connectCore(int ownFd);
    QString connectStream(quint32 nodeId);
    void teardownPipeWire();
    void onParamChanged(uint32_t id, const spa_pod *param);
    void onProcess();
    void onStateChanged(pw_stream_state state, const char *error);
    void writeLoop();
    bool writeAll(const uint8_t *data, size_t size);

    static void coreDone(void *data, uint32_t id, int seq);
    static void coreError(void *data, uint32_t id, int seq, int res, const char *message);
    static const pw_core_events &coreEvents();
    static const pw_stream_events &streamEvents();
};

// Only the core's done event with the awaited sequence number counts; signalling the loop wakes
// the timed wait in connectCore.
void PipeWireFrames::Private::coreDone(void *data, uint32_t id, int seq) {
    auto *d = static_cast<Private *>(data);
    if (id == PW_ID_CORE && seq == d->syncSeq) {
        d->syncDone = true;
        pw_thread_loop_signal(d->loop, false);
    }
}

// Records the error and wakes connectCore, which then stops waiting and fails; once the round trip
// has succeeded, the error instead ends the stream, posted once.
void PipeWireFrames::Private::coreError(void *data, uint32_t id, int seq, int res,
                                        const char *message) {
    Q_UNUSED(seq)
    auto *d = static_cast<Private *>(data);
    if (id != PW_ID_CORE)
        return;
    d->connectError = QStringLiteral("%1 (%2)").arg(QString::fromUtf8(message ? message : ""),
                                                    errnoText(res < 0 ? -res : res));
    pw_thread_loop_signal(d->loop, false);
    // After the start, a broken connection ends the stream.
    if (d->syncDone && !d->closing && !d->endReported) {
        d->endReported = true;
        d->post(End::StreamError, QStringLiteral("PipeWire connection: ") + d->connectError);
    }
}

// Static, so the table handed to the listener stays valid for every instance.
const pw_core_events &PipeWireFrames::Private::coreEvents() {
    static const pw_core_events events = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = &coreDone;
        e.error = &coreError;
        return e;
    }();
    return events;
}

// Each trampoline casts the user data back to the Private passed to pw_stream_add_listener and
// forwards to its member.
const pw_stream_events &PipeWireFrames::Private::streamEvents() {
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = [](void *data, pw_stream_state old, pw_stream_state state,
                             const char *error) {
            Q_UNUSED(old)
            static_cast<Private *>(data)->onStateChanged(state, error);
        };
        e.param_changed = [](void *data, uint32_t id, const spa_pod *param) {
            static_cast<Private *>(data)->onParamChanged(id, param);
        };
        e.process = [](void *data) { static_cast<Private *>(data)->onProcess(); };
        return e;
    }();
    return events;
}

// Registers End so it can travel as ended()'s argument over queued connections.
PipeWireFrames::PipeWireFrames(QObject *parent) : QObject(parent), d(new Private) {
    d->q = this;
    qRegisterMetaType<PipeWireFrames::End>();
}

// close() stops the writer before PipeWire is torn down.
PipeWireFrames::~PipeWireFrames() {
    close();
}

// A loop exists only after a successful open() and until teardown; a failed open() tears down what
// it built.
bool PipeWireFrames::isOpen() const {
    return d->loop != nullptr;
}

QString PipeWireFrames::errorText() const {
    return d->errorText;
}

// The descriptor is duplicated, numbered 3 or higher and closed on exec, so the caller keeps its
// own and the copy goes to the core. errorText() gives the cause of BadDescriptor and NoPipeWire.
PipeWireFrames::OpenResult PipeWireFrames::open(int pipeWireFd, quint32 nodeId) {
    if (isOpen())
        return OpenResult::AlreadyOpen;
    d->errorText.clear();
    // A negative descriptor skips fcntl and is reported as EBADF; otherwise fcntl's own errno is
    // reported.
    const int own = pipeWireFd >= 0 ? fcntl(pipeWireFd, F_DUPFD_CLOEXEC, 3) : -1;
    if (own < 0) {
        d->errorText = QStringLiteral("The PipeWire descriptor %1 is not open: %2")
                           .arg(pipeWireFd)
                           .arg(errnoText(pipeWireFd >= 0 ? errno : EBADF));
        return OpenResult::BadDescriptor;
    }
    initPipeWire();
    // A reopened object starts with serial 0 and no picture from the earlier stream.
    d->forgetLastStream();

    d->loop = pw_thread_loop_new("vrn-screen", nullptr);
    d->context = d->loop ? pw_context_new(pw_thread_loop_get_loop(d->loop), nullptr, 0) : nullptr;
    // The duplicate is not yet handed to a core on this path, so it is closed here.
    if (!d->context || pw_thread_loop_start(d->loop) < 0) {
        ::close(own);
        d->errorText = QStringLiteral("PipeWire could not be started in this process.");
        d->teardownPipeWire();
        return OpenResult::NoPipeWire;
    }
    // Both steps run under the loop's lock, which pw_thread_loop_timed_wait releases while the
    // round trip is awaited.
    pw_thread_loop_lock(d->loop);
    QString error = d->connectCore(own);
    if (error.isEmpty())
        error = d->connectStream(nodeId);
    pw_thread_loop_unlock(d->loop);
    // Teardown destroys whatever part was created, leaving isOpen() false.
    if (!error.isEmpty()) {
        d->errorText = error;
        d->teardownPipeWire();
        return OpenResult::NoPipeWire;
    }
    return OpenResult::Ok;
}

// The frame fields take frameMutex because readers on other threads may still ask for the size or
// frame.
void PipeWireFrames::Private::forgetLastStream() {
    closing = false;
    endReported = false;
    streaming = false;
    formatKnown = false;
    syncDone = false;
    connectError.clear();
    std::lock_guard<std::mutex> lock(frameMutex);
    latest.clear();
    width = height = 0;
    serial = 0;
}

QString PipeWireFrames::Private::connectCore(int ownFd) {
    // Handed to the core, which closes it when it disconnects.
    core = pw_context_connect_fd(context, ownFd, nullptr, 0);
    if (!core)
        return QStringLiteral("No connection to PipeWire: %1").arg(errnoText(errno));
    pw_core_add_listener(core, &coreListener, &coreEvents(), this);
    // One round trip tells a live PipeWire from a dead descriptor.
    syncSeq = pw_core_sync(core, PW_ID_CORE, 0);
    // Waits until coreDone or coreError answers; each wait lasts at most ConnectTimeoutSeconds,
    // and a timeout becomes the error.
    while (!syncDone && connectError.isEmpty()) {
        if (pw_thread_loop_timed_wait(loop, ConnectTimeoutSeconds) != 0) {
            connectError = QStringLiteral("no answer in %1 s").arg(ConnectTimeoutSeconds);
            break;
        }
    }
    if (!syncDone)
        return QStringLiteral("No connection to PipeWire: %1").arg(connectError);
    return QString();
}

QString PipeWireFrames::Private::connectStream(quint32 nodeId) {
    stream = pw_stream_new(core, "VrnVCapture screen",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!stream)
        return QStringLiteral("No PipeWire stream: %1").arg(errnoText(errno));
    pw_stream_add_listener(stream, &streamListener, &streamEvents(), this);

    // The compositor is software-rendered: frames in shared memory, 32 bits
    // a pixel, any size and rate.
    uint8_t buffer[1024];
    // The offer: three 32-bit layouts with BGRx first as the default, any size from 1x1 to
    // 16384x16384, any rate up to 1000/1.
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_rectangle sizeDefault = SPA_RECTANGLE(1920, 1080);
    spa_rectangle sizeMin = SPA_RECTANGLE(1, 1);
    spa_rectangle sizeMax = SPA_RECTANGLE(16384, 16384);
    spa_fraction rateDefault = SPA_FRACTION(30, 1);
    spa_fraction rateMin = SPA_FRACTION(0, 1);
    spa_fraction rateMax = SPA_FRACTION(1000, 1);
    const spa_pod *params[1];
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(4, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&sizeDefault, &sizeMin, &sizeMax),
        SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rateDefault, &rateMin, &rateMax)));
    // MAP_BUFFERS makes data.data a pointer onProcess can read directly.
    const int res = pw_stream_connect(stream, PW_DIRECTION_INPUT, nodeId,
                                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                                   PW_STREAM_FLAG_MAP_BUFFERS |
                                                                   PW_STREAM_FLAG_DONT_RECONNECT),
                                      params, 1);
    if (res < 0)
        return QStringLiteral("The PipeWire stream of node %1 did not connect: %2")
            .arg(nodeId)
            .arg(errnoText(-res));
    return QString();
}

// Marks closing under the lock so callbacks still running ignore what follows, and stops the
// loop's thread before destroying stream, core, context and loop in that order. Each step skips
// objects never created, so it also serves a failed open() and a second close().
void PipeWireFrames::Private::teardownPipeWire() {
    if (loop) {
        pw_thread_loop_lock(loop);
        closing = true;
        pw_thread_loop_unlock(loop);
        pw_thread_loop_stop(loop);
    }
    // The loop's thread has ended: nothing runs the callbacks any more.
    if (stream) {
        spa_hook_remove(&streamListener);
        pw_stream_destroy(stream);
        stream = nullptr;
    }
    if (core) {
        spa_hook_remove(&coreListener);
        pw_core_disconnect(core);
        core = nullptr;
    }
    if (context) {
        pw_context_destroy(context);
        context = nullptr;
    }
    if (loop) {
        pw_thread_loop_destroy(loop);
        loop = nullptr;
    }
}

// The writer ends first, so no frames are written once the stream is gone.
void PipeWireFrames::close() {
    stopWriting();
    d->teardownPipeWire();
}

// Only the first error or disconnection is posted, and none while closing; STREAMING is only
// recorded.
void PipeWireFrames::Private::onStateChanged(pw_stream_state state, const char *error) {
    if (closing || endReported)
        return;
    switch (state) {
    case PW_STREAM_STATE_STREAMING:
        streaming = true;
        break;
    case PW_STREAM_STATE_ERROR:
        endReported = true;
        post(End::StreamError, QStringLiteral("PipeWire stream error: ") +
                                   QString::fromUtf8(error ? error : "unknown"));
        break;
    case PW_STREAM_STATE_UNCONNECTED:
        endReported = true;
        post(End::StreamGone, QStringLiteral("The screen's stream was disconnected."));
        break;
    default:
        break;
    }
}

// RGBx needs its red and blue bytes swapped; BGRx and BGRA are copied as they are. Then it asks
// for buffers this process can map and a header meta that flags corrupted frames.
void PipeWireFrames::Private::onParamChanged(uint32_t id, const spa_pod *param) {
    if (id != SPA_PARAM_Format || !param)
        return;
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
        return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0)
        return;
    format = info;
    formatKnown = true;
    swapRedBlue = info.format == SPA_VIDEO_FORMAT_RGBx;

    // Buffers in memory this process can map; a header to tell damaged frames.
    uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod *params[2];
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
        SPA_POD_Int(sizeof(struct spa_meta_header))));
    pw_stream_update_params(stream, params, 2);
}

// Returns every older waiting buffer at once and keeps only the newest, so a slow copy does not
// let frames pile up.
void PipeWireFrames::Private::onProcess() {
    // Only the newest of the frames waiting counts.
    pw_buffer *newest = nullptr;
    while (pw_buffer *next = pw_stream_dequeue_buffer(stream)) {
        if (newest)
            pw_stream_queue_buffer(stream, newest);
        newest = next;
    }
    if (!newest)
        return;
    const spa_buffer *buf = newest->buffer;
    const spa_meta_header *header = static_cast<const spa_meta_header *>(
        spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
    const spa_data &data = buf->datas[0];
    // A frame is skipped, its buffer still returned, when the format is unknown, data or chunk is
    // missing, the chunk is empty, or chunk or header marks it corrupted.
    const bool usable = formatKnown && buf->n_datas > 0 && data.data && data.chunk &&
                        data.chunk->size > 0 && !(data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) &&
                        !(header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED));
    if (usable) {
        const int w = int(format.size.width);
        const int h = int(format.size.height);
        const int rowBytes = w * 4;
        const int stride = data.chunk->stride > 0 ? data.chunk->stride : rowBytes;
        const uint8_t *src = static_cast<const uint8_t *>(data.data) + data.chunk->offset;
        // Bytes from the first row's start to the last row's end: at 1920x1080 with stride 7680,
        // 7680*1079 + 7680 = 8294400; the frame is used only if that fits in maxsize past the
        // offset.
        const size_t needed = size_t(stride) * size_t(h - 1) + size_t(rowBytes);
        if (w > 0 && h > 0 && data.chunk->offset + needed <= data.maxsize) {
            incoming.resize(size_t(rowBytes) * size_t(h));
            // ABGRToARGB swaps bytes 0 and 2 of each pixel, turning RGBx into the BGRx layout
            // written; other formats are copied row by row, dropping any stride padding.
            if (swapRedBlue)
                libyuv::ABGRToARGB(src, stride, incoming.data(), rowBytes, w, h);
            else
                for (int y = 0; y < h; ++y)
                    std::memcpy(incoming.data() + size_t(y) * size_t(rowBytes),
                                src + size_t(y) * size_t(stride), size_t(rowBytes));
            bool first = false;
            {
                std::lock_guard<std::mutex> lock(frameMutex);
                // Swapping hands the frame to readers without a copy under the lock.
                latest.swap(incoming);
                width = w;
                height = h;
                first = serial == 0;
                ++serial;
            }
            // Wakes waitForFrame after the lock is released.
            frameArrived.notify_all();
            // Only the frame that took serial from 0 to 1 emits firstFrame, on the owner's thread.
            if (first) {
                PipeWireFrames *owner = q;
                const QSize size(w, h);
                QMetaObject::invokeMethod(
                    owner, [owner, size] { emit owner->firstFrame(size); }, Qt::QueuedConnection);
            }
        }
    }
    // The newest buffer goes back to the stream whether it was used or not.
    pw_stream_queue_buffer(stream, newest);
}

QSize PipeWireFrames::streamSize() const {
    std::lock_guard<std::mutex> lock(d->frameMutex);
    return QSize(d->width, d->height);
}

// True at once if a frame already arrived, false after timeoutMs without one.
bool PipeWireFrames::waitForFrame(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(d->frameMutex);
    return d->frameArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [this] { return d->serial > 0; });
}

// Copies the newest frame with rows packed at width*4 bytes; before the first frame it returns an
// empty frame.
ScreenFrame PipeWireFrames::latestFrame() const {
    ScreenFrame frame;
    std::lock_guard<std::mutex> lock(d->frameMutex);
    if (d->serial == 0)
        return frame;
    frame.width = d->width;
    frame.height = d->height;
    frame.stride = d->width * 4;
    frame.bytes =
        QByteArray(reinterpret_cast<const char *>(d->latest.data()), int(d->latest.size()));
    return frame;
}

// Checks in order: already writing, not open, rate, no frame yet, crop outside the stream, bad
// descriptor. An empty crop means the whole stream at its size now.
PipeWireFrames::WriteResult PipeWireFrames::startWriting(int outputFd, const QRect &crop,
                                                         double fps) {
    if (isWriting())
        return WriteResult::AlreadyWriting;
    if (!isOpen())
        return WriteResult::NotOpen;
    if (!(fps >= MinFps && fps <= MaxFps))
        return WriteResult::BadRate;
    const QSize size = streamSize();
    if (size.isEmpty())
        return WriteResult::NoFrameYet;
    const QRect rect = crop.isEmpty() ? QRect(QPoint(0, 0), size) : crop;
    if (!QRect(QPoint(0, 0), size).contains(rect))
        return WriteResult::CropOutside;
    const int flags = fcntl(outputFd, F_GETFL);
    if (outputFd < 0 || flags < 0)
        return WriteResult::BadDescriptor;
    // A reader that stops reading must not hold up a stop.
    fcntl(outputFd, F_SETFL, flags | O_NONBLOCK);
    if (d->writer.joinable())
        d->writer.join(); // a writer that ended by itself
    d->crop = rect;
    d->fd = outputFd;
    d->fps = fps;
    d->written = 0;
    d->repeated = 0;
    d->late = 0;
    d->stopWriter = false;
    d->writing = true;
    d->writer = std::thread([this] { d->writeLoop(); });
    return WriteResult::Ok;
}

// stopAt marks the stop; the writer still writes the frames due before it and may wait up to
// FlushTime for a reader that takes nothing, so the join can last that long. Without a writer only
// the flags change.
void PipeWireFrames::stopWriting() {
    {
        std::lock_guard<std::mutex> lock(d->writerMutex);
        d->stopAt = std::chrono::steady_clock::now();
        d->stopWriter = true;
    }
    d->writerWake.notify_all();
    if (d->writer.joinable())
        d->writer.join();
    d->writing = false;
}

bool PipeWireFrames::isWriting() const {
    return d->writing;
}

QRect PipeWireFrames::writingRect() const {
    return d->crop;
}

// received is read under frameMutex and the writer's counts as atomics without a lock, so the four
// are not one snapshot.
PipeWireFrames::Counters PipeWireFrames::counters() const {
    Counters c;
    {
        std::lock_guard<std::mutex> lock(d->frameMutex);
        c.received = d->serial;
    }
    c.written = d->written;
    c.repeated = d->repeated;
    c.late = d->late;
    return c;
}

// Reached through post(), so ended() is emitted on the object's thread.
void PipeWireFrames::reportEnd(End end, const QString &detail) {
    emit ended(end, detail);
}

// Retries on EINTR and waits up to 20 ms for room on EAGAIN; any other error posts OutputClosed.
// After a stop, a reader that takes nothing makes it give up FlushTime past stopAt, returning
// false without posting.
bool PipeWireFrames::Private::writeAll(const uint8_t *data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            post(End::OutputClosed,
                 QStringLiteral("Writing the frames failed: %1").arg(errnoText(errno)));
            return false;
        }
        // A reader that stopped reading holds up a stop only for a while.
        if (stopWriter) {
            std::lock_guard<std::mutex> lock(writerMutex);
            if (std::chrono::steady_clock::now() >= stopAt + FlushTime)
                return false;
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 20);
    }
    return true;
}

void PipeWireFrames::Private::writeLoop() {
    // A reader gone makes write() fail with EPIPE instead of ending the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask is per thread, so only the writer's SIGPIPE is blocked.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    // I420: a w*h luma plane, then two planes of half width and height rounded up; at 1280x720
    // that is 921600 + 2*230400 = 1382400 bytes a frame.
    const int w = crop.width();
    const int h = crop.height();
    const size_t lumaBytes = size_t(w) * size_t(h);
    const int chromaWidth = (w + 1) / 2;
    const size_t chromaBytes = size_t(chromaWidth) * size_t((h + 1) / 2);
    std::vector<uint8_t> out(lumaBytes + 2 * chromaBytes);
    uint8_t *const lumaPlane = out.data();
    uint8_t *const bluePlane = lumaPlane + lumaBytes;
    uint8_t *const redPlane = bluePlane + chromaBytes;
    // Due times from the frame number, not a sum of rounded periods: a
    // fractional rate (29.97) then keeps its exact pace over any length.
    const double nsPerFrame = 1e9 / fps;
    // Used only to judge lateness; due times use the unrounded nsPerFrame.
    const auto period = std::chrono::nanoseconds(std::llround(nsPerFrame));
    const auto start = std::chrono::steady_clock::now();
    qint64 lastSerial = -1;
    for (qint64 n = 0;; ++n) {
        // At 29.97 fps frame 1000 is due llround(1e9/29.97*1000) ns, about 33.3667 s, after start,
        // with no rounding error summed.
        const auto due = start + std::chrono::nanoseconds(std::llround(nsPerFrame * double(n)));
        // After a stop, the frames due up to its moment are still written:
        // the picture lasts as long as the recording did.
        {
            std::unique_lock<std::mutex> lock(writerMutex);
            // Sleeps until due or a stop; after a stop the wait returns at once, so frames due up
            // to stopAt are written back to back, and the first one due later ends the loop.
            writerWake.wait_until(lock, due, [this] { return stopWriter.load(); });
            if (stopWriter && due > stopAt)
                break;
        }
        // A frame started more than one period after its due time counts as late; it is still
        // written.
        if (std::chrono::steady_clock::now() - due > period)
            ++late;
        {
            std::lock_guard<std::mutex> lock(frameMutex);
            // The stream's size can change on renegotiation, so the crop is checked against the
            // current size each frame.
            if (!QRect(0, 0, width, height).contains(crop)) {
                // The screen shrank under the rectangle: ending here keeps
                // what was written whole, where going on would write black.
                post(End::ScreenShrank,
                     QStringLiteral("The stream is now %1x%2, smaller than the rectangle written.")
                         .arg(width)
                         .arg(height));
                break;
            }
            // A still screen sends no new frame: the last one converted is
            // written again as it is.
            if (serial == lastSerial) {
                ++repeated;
            } else {
                // Crop's top-left pixel in the packed buffer: (y*width + x)*4, so (100,50) in a
                // 1920-wide frame starts at (50*1920 + 100)*4 = 384400.
                const uint8_t *corner =
                    latest.data() + (size_t(crop.y()) * size_t(width) + size_t(crop.x())) * 4;
                // Converting under frameMutex makes onProcess's swap wait, so latest cannot change
                // midway.
                libyuv::ARGBToI420(corner, width * 4, lumaPlane, w, bluePlane, chromaWidth,
                                   redPlane, chromaWidth, w, h);
                lastSerial = serial;
            }
        }
        // A failed write, or a stop with a reader that takes nothing, ends the loop; what was
        // written stays.
        if (!writeAll(out.data(), out.size()))
            break;
        ++written;
    }
    // startWriting joins a writer that ended this way before starting another.
    writing = false;
}
