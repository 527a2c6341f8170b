#include "platform/SoundLevel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

// Everything the server's thread touches. Callbacks run in that thread with
// the loop's lock held; the owner's thread takes the same lock around each
// call into the server, and stops the thread before anything is freed.
struct SoundLevel::Reader {
    SoundLevel *owner = nullptr;
    QByteArray source;
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    bool endReported = false;
    // The loudest peak not yet taken; -1 for none.
    std::atomic<float> peak{-1.0f};

    void keep(float value) {
        float held = peak.load();
        while (value > held && !peak.compare_exchange_weak(held, value)) {
        }
    }
    // Queued into the owner's thread: dropped with the owner if it is gone.
    void postEnd() {
        if (endReported)
            return;
        endReported = true;
        SoundLevel *target = owner;
        QMetaObject::invokeMethod(
            target, [target] { emit target->ended(); }, Qt::QueuedConnection);
    }

    static void onContext(pa_context *c, void *data) {
        auto *self = static_cast<Reader *>(data);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            self->connectStream();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->postEnd();
            break;
        default:
            break;
        }
    }

    void connectStream() {
        // One float a piece: the server sends the peak of each piece rather
        // than the samples.
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, PeaksPerSecond, 1};
        stream = pa_stream_new(context, "VrnVCapture level", &format, nullptr);
        if (!stream) {
            postEnd();
            return;
        }
        pa_stream_set_state_callback(stream, &Reader::onStream, this);
        pa_stream_set_read_callback(stream, &Reader::onRead, this);
        pa_buffer_attr attributes;
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(-1);
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = uint32_t(-1);
        attributes.fragsize = sizeof(float);
        // Not moved elsewhere when the source goes (an unplugged microphone
        // must read as gone, not as the next microphone), and never the
        // reason a source stays awake.
        const auto flags =
            pa_stream_flags_t(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                              PA_STREAM_DONT_MOVE | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
        if (pa_stream_connect_record(stream, source.constData(), &attributes, flags) < 0)
            postEnd();
    }

    static void onStream(pa_stream *s, void *data) {
        auto *self = static_cast<Reader *>(data);
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            self->postEnd();
            break;
        default:
            break;
        }
    }

    static void onRead(pa_stream *s, size_t, void *data) {
        auto *self = static_cast<Reader *>(data);
        float peak = -1;
        const void *bytes = nullptr;
        size_t length = 0;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &bytes, &length) < 0)
                break;
            if (length == 0)
                break;
            if (bytes) { // null with a length: a hole in the stream
                const auto *values = static_cast<const float *>(bytes);
                for (size_t i = 0; i < length / sizeof(float); ++i)
                    peak = qMax(peak, qAbs(values[i]));
            }
            pa_stream_drop(s);
        }
        if (peak >= 0)
            self->keep(qMin(peak, 1.0f));
    }
};

SoundLevel::SoundLevel(QObject *parent) : QObject(parent) {}

SoundLevel::~SoundLevel() {
    close();
}

bool SoundLevel::open(const QString &sourceName) {
    close();
    auto *r = new Reader;
    r->owner = this;
    r->source = sourceName.toUtf8();
    r->loop = pa_threaded_mainloop_new();
    if (!r->loop) {
        delete r;
        return false;
    }
    r->context = pa_context_new(pa_threaded_mainloop_get_api(r->loop), "VrnVCapture");
    if (!r->context) {
        pa_threaded_mainloop_free(r->loop);
        delete r;
        return false;
    }
    reader = r;
    source = sourceName;
    pa_context_set_state_callback(r->context, &Reader::onContext, r);
    // No server of its own is started: the one the encoder uses, or none.
    if (pa_context_connect(r->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        r->postEnd();
    if (pa_threaded_mainloop_start(r->loop) < 0) {
        close();
        return false;
    }
    return true;
}

void SoundLevel::close() {
    Reader *r = reader;
    if (!r)
        return;
    reader = nullptr;
    source.clear();
    // The thread ends first: no callback runs while the stream goes.
    pa_threaded_mainloop_stop(r->loop);
    if (r->stream) {
        pa_stream_set_state_callback(r->stream, nullptr, nullptr);
        pa_stream_set_read_callback(r->stream, nullptr, nullptr);
        pa_stream_disconnect(r->stream);
        pa_stream_unref(r->stream);
    }
    pa_context_set_state_callback(r->context, nullptr, nullptr);
    pa_context_disconnect(r->context);
    pa_context_unref(r->context);
    pa_threaded_mainloop_free(r->loop);
    delete r;
    // An end the thread posted before it stopped is not delivered: the end
    // of a closed source is no news.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

float SoundLevel::takePeak() {
    return reader ? reader->peak.exchange(-1.0f) : -1.0f;
}

bool SoundLevel::isOpen() const {
    return reader != nullptr;
}
