/*
 * Lists the sound server's devices, steers the page processes' playback to one sink and plays a
 * cue or a test tone. Server requests run on PulseAudio's own thread: a caller goes through
 * ready(), takes the main-loop lock, starts an operation and sleeps in wait() until a callback
 * signals. The chosen sink lives in target, which both route() and the callback for new streams
 * read through follow(). Cue and tone are GStreamer pipelines in this process, outside that lock;
 * only the cue is kept, under gst_lock. The commands at the end share one Sound.
 */
#include "sound.hpp"

#include <gst/gst.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <fcntl.h>
#include <mutex>
#include <sstream>

namespace trelvix::sound {

namespace {
const char* const NO_SERVER = "No hay servidor de sonido.";
}

class Sound {
 public:
  ~Sound() {
    {
      std::lock_guard<std::mutex> g(gst_lock);
      drop_cue();
    }
    // The loop thread is stopped first, without its lock held, so no callback can run while the
    // context is taken down. The loop itself is freed last because the context works through its
    // API.
    if (ml) pa_threaded_mainloop_stop(ml);
    if (ctx) {
      pa_context_disconnect(ctx);
      pa_context_unref(ctx);
    }
    if (ml) pa_threaded_mainloop_free(ml);
  }

  // Connected (or connects now); the main-loop lock is NOT held by callers.
  bool ready() {
    // Commands arriving together must not each build a connection: the second waits here and then
    // finds the first one's context ready.
    std::lock_guard<std::mutex> g(open_lock);
    if (ctx && pa_context_get_state(ctx) == PA_CONTEXT_READY) return true;
    // Reached with a loop left from a lost connection or from an attempt that failed below; the
    // failing returns keep ml and ctx for this cleanup. target is left alone, so the room output
    // outlives a reconnection.
    if (ml) {
      pa_threaded_mainloop_stop(ml);
      if (ctx) {
        pa_context_disconnect(ctx);
        pa_context_unref(ctx);
        // Cleared at once, so that a failure to make the new loop does not leave a pointer to a
        // freed context.
        ctx = nullptr;
      }
      pa_threaded_mainloop_free(ml);
      ml = nullptr;
    }
    ml = pa_threaded_mainloop_new();
    if (!ml) return false;
    ctx = pa_context_new(pa_threaded_mainloop_get_api(ml), "Trelvix");
    // Each change of state wakes the waiting loop below, which would otherwise sleep through READY
    // or a failure.
    pa_context_set_state_callback(ctx, [](pa_context*, void* u) {
      pa_threaded_mainloop_signal(static_cast<Sound*>(u)->ml, 0);
    }, this);
    // Connecting comes before the loop thread starts, so the context needs no lock yet. With
    // NOAUTOSPAWN a missing server is a failure instead of a reason to launch one.
    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 || pa_threaded_mainloop_start(ml) < 0) {
      return false;
    }
    pa_threaded_mainloop_lock(ml);
    for (;;) {
      // The state is read before each wait: the thread is already running and may have reached
      // READY before the lock was taken, and that signal would not come again.
      auto st = pa_context_get_state(ctx);
      if (st == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(st)) {
        pa_threaded_mainloop_unlock(ml);
        return false;
      }
      pa_threaded_mainloop_wait(ml);
    }
    // New playback streams of the page processes follow the room output.
    pa_context_set_subscribe_callback(ctx, [](pa_context* c, pa_subscription_event_type_t t, uint32_t idx, void* u) {
      auto* s = static_cast<Sound*>(u);
      if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
      // Changes and removals of streams are ignored, and until the first route() there is no
      // target to move anything to.
      if ((t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW || s->target.empty()) return;
      // The event carries only an index, so the stream's properties have to be asked for. This
      // runs on the loop thread, which must not wait, hence a second callback.
      auto* op = pa_context_get_sink_input_info(c, idx, [](pa_context* c2, const pa_sink_input_info* i, int eol, void* u2) {
        auto* s2 = static_cast<Sound*>(u2);
        if (eol || !i) return;
        s2->follow(c2, i);
      }, s);
      // Gives up only this reference; the request goes on and its callback still comes.
      if (op) pa_operation_unref(op);
    }, this);
    // Waits for the server's acknowledgement, so streams opened after ready() returns are
    // reported.
    wait(pa_context_subscribe(ctx, PA_SUBSCRIPTION_MASK_SINK_INPUT, signal_cb, this));
    pa_threaded_mainloop_unlock(ml);
    return true;
  }

  // Main-loop lock held.
  void wait(pa_operation* op) {
    // A request that could not be made gives no operation. The caller then goes on with the
    // initial values of its result, such as found = false or an empty name.
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(ml);
    pa_operation_unref(op);
  }

  // Wakes the waiter whether the request succeeded or not; the result flag is not looked at.
  static void signal_cb(pa_context*, int, void* u) { pa_threaded_mainloop_signal(static_cast<Sound*>(u)->ml, 0); }

  // A stream of a page process goes to the target sink (main-loop thread or
  // lock held).
  void follow(pa_context* c, const pa_sink_input_info* i) {
    const char* p = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (!p || target.empty()) return;
    int pid = std::atoi(p);
    // Only strict descendants match, so this process's own streams, the cue and the tone, stay on
    // the sink they were opened for. A process id that is not a number becomes 0 and matches
    // nothing.
    if (!descends_from(pid, getpid())) return;
    auto* op = pa_context_move_sink_input_by_name(c, i->index, target.c_str(), nullptr, nullptr);
    if (op) pa_operation_unref(op);
  }

  // Called with gst_lock held. Does nothing without a cue, so it can be called before every start
  // and on every failure.
  void drop_cue() {
    if (!cue) return;
    // GStreamer requires an element to be in the NULL state before its last reference goes.
    gst_element_set_state(cue, GST_STATE_NULL);
    gst_object_unref(cue);
    cue = nullptr;
  }

  std::mutex open_lock;
  pa_threaded_mainloop* ml = nullptr;
  pa_context* ctx = nullptr;
  std::string target;  // resolved room sink; under the main-loop lock
  std::mutex gst_lock;
  GstElement* cue = nullptr;
};

std::shared_ptr<Sound> make_sound() { return std::make_shared<Sound>(); }

namespace {

// The first line of a small system file, read through a descriptor closed on
// exec (a file stream's is not), so a process started meanwhile never holds it.
std::string first_line(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return {};
  std::string out(buf, static_cast<std::size_t>(n));
  return out.substr(0, out.find('\n'));
}

}  // namespace

// Climbs the parent links. With 900 started by 850 and 850 by 700, descends_from(900, 700) reads
// parent 850, then 700, and answers true. It ends with false at process 1, at a process that has
// gone, or after 64 steps.
bool descends_from(int pid, int ancestor) {
  for (int hop = 0; hop < 64 && pid > 1; hop++) {
    std::string line = first_line("/proc/" + std::to_string(pid) + "/stat");
    if (line.empty()) return false;
    // The line reads like "900 (name) S 850 ...". The name may hold spaces and parentheses itself,
    // so the last ")" is the one that closes it; two characters further on stands the state, then
    // the parent.
    auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == ancestor) return true;
    pid = ppid;
  }
  return false;
}

namespace {

// Holds the main-loop lock for a scope. Needs a ready() that returned true, since ml is null
// before, and must not be used on the loop thread.
struct Lock {
  explicit Lock(Sound& s) : s(s) { pa_threaded_mainloop_lock(s.ml); }
  ~Lock() { pa_threaded_mainloop_unlock(s.ml); }
  Sound& s;
};

// Name of the server's default sink (lock held).
std::string default_sink(Sound& s) {
  // The answer is written into this stack object from the loop thread; that works because wait()
  // does not return while the operation is running.
  struct Q { Sound* s; std::string name; } q{&s, {}};
  s.wait(pa_context_get_server_info(s.ctx, [](pa_context*, const pa_server_info* i, void* u) {
    auto* q = static_cast<Q*>(u);
    if (i && i->default_sink_name) q->name = i->default_sink_name;
    pa_threaded_mainloop_signal(q->s->ml, 0);
  }, &q));
  return q.name;
}

bool sink_exists(Sound& s, const std::string& name) {
  struct Q { Sound* s; bool found; } q{&s, false};
  s.wait(pa_context_get_sink_info_by_name(s.ctx, name.c_str(), [](pa_context*, const pa_sink_info* i, int eol, void* u) {
    auto* q = static_cast<Q*>(u);
    // For an unknown name the callback comes once with a negative eol and no sink, so found stays
    // false.
    if (!eol && i) q->found = true;
    pa_threaded_mainloop_signal(q->s->ml, 0);
  }, &q));
  return q.found;
}

bool gst_ready() {
  // Initialised once, on first use; a failure is remembered too and not tried again.
  static const bool ok = gst_init_check(nullptr, nullptr, nullptr);
  return ok;
}

// Waits for a pipeline to play; false when it fails (a refused sink).
bool started(GstElement* e) {
  if (gst_element_set_state(e, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return false;
  GstState st;
  // A change still under way after 3 seconds is not a FAILURE, so a slow start counts as playing.
  return gst_element_get_state(e, &st, nullptr, 3 * GST_SECOND) != GST_STATE_CHANGE_FAILURE;
}

GstElement* sink_element(const std::string& sink) {
  GstElement* out = gst_element_factory_make("pulsesink", nullptr);
  if (out && !sink.empty()) g_object_set(out, "device", sink.c_str(), nullptr);
  return out;
}

}  // namespace

Result<Devices> list_devices(Sound& s) {
  if (!s.ready()) return Error{NO_SERVER};
  Lock l(s);
  struct Q { Sound* s; Devices d; } q{&s, {}};
  s.wait(pa_context_get_sink_info_list(s.ctx, [](pa_context*, const pa_sink_info* i, int eol, void* u) {
    auto* q = static_cast<Q*>(u);
    if (eol || !i) {
      pa_threaded_mainloop_signal(q->s->ml, 0);
      return;
    }
    q->d.outputs.push_back({i->name, i->description ? i->description : i->name});
  }, &q));
  s.wait(pa_context_get_source_info_list(s.ctx, [](pa_context*, const pa_source_info* i, int eol, void* u) {
    auto* q = static_cast<Q*>(u);
    if (eol || !i) {
      pa_threaded_mainloop_signal(q->s->ml, 0);
      return;
    }
    // A monitor source carries the index of the sink it listens to; a real input has
    // PA_INVALID_INDEX there.
    if (i->monitor_of_sink == PA_INVALID_INDEX) q->d.inputs.push_back({i->name, i->description ? i->description : i->name});
  }, &q));
  return q.d;
}

Result<bool> route(Sound& s, const std::string& sink) {
  if (!s.ready()) return Error{NO_SERVER};
  Lock l(s);
  bool ok = sink.empty() || sink_exists(s, sink);
  // Set before the streams are listed, because follow() reads it. An existing sink is used as
  // named; an empty name gives the default and true, an unknown one the default and false. The
  // default is resolved now: a later change of it is not followed until the next call.
  s.target = ok && !sink.empty() ? sink : default_sink(s);
  struct Q { Sound* s; } q{&s};
  s.wait(pa_context_get_sink_input_info_list(s.ctx, [](pa_context* c, const pa_sink_input_info* i, int eol, void* u) {
    auto* q = static_cast<Q*>(u);
    if (eol || !i) {
      pa_threaded_mainloop_signal(q->s->ml, 0);
      return;
    }
    q->s->follow(c, i);
  }, &q));
  // The moves are queued after the list; a round trip sees them done.
  s.wait(pa_context_get_server_info(s.ctx, [](pa_context*, const pa_server_info*, void* u) {
    pa_threaded_mainloop_signal(static_cast<Sound*>(u)->ml, 0);
  }, &s));
  return ok;
}

Result<bool> play_cue(Sound& s, const std::string& path, const std::string& sink) {
  if (sink.empty()) return false;
  if (!s.ready()) return Error{NO_SERVER};
  {
    // The lock is held for this question only; starting the pipeline can take seconds and would
    // stall the loop thread.
    Lock l(s);
    if (!sink_exists(s, sink)) return false;
  }
  if (!gst_ready()) return false;
  std::lock_guard<std::mutex> g(s.gst_lock);
  s.drop_cue();
  GstElement* pb = gst_element_factory_make("playbin", nullptr);
  GstElement* out = sink_element(sink);
  if (!pb || !out) {
    if (pb) gst_object_unref(pb);
    if (out) gst_object_unref(out);
    return false;
  }
  gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
  if (!uri) {
    gst_object_unref(pb);
    gst_object_unref(out);
    return false;
  }
  // Sound only; an explicit picture sink keeps playbin from probing the
  // video outputs (one of them crashes inside a GTK program).
  GstElement* no_video = gst_element_factory_make("fakesink", nullptr);
  // playbin takes ownership of the sinks set on it, so from here on releasing pb releases them
  // too.
  g_object_set(pb, "uri", uri, "audio-sink", out, "flags", 0x2 /* audio only */, nullptr);
  if (no_video) g_object_set(pb, "video-sink", no_video, nullptr);
  g_free(uri);
  // Stored before starting, so that drop_cue() can clean up a cue that fails to play.
  s.cue = pb;
  if (!started(pb)) {
    s.drop_cue();
    return false;
  }
  return true;
}

void stop_cue(Sound& s) {
  std::lock_guard<std::mutex> g(s.gst_lock);
  s.drop_cue();
}

// False speaks of a named sink only: with an empty name the answer is true even when no tone could
// be started.
Result<bool> beep(Sound& s, const std::string& sink) {
  if (!s.ready()) return Error{NO_SERVER};
  bool ok = true;
  {
    Lock l(s);
    if (!sink.empty()) ok = sink_exists(s, sink);
  }
  if (!ok) return false;
  if (!gst_ready()) return sink.empty();
  GstElement* p = gst_pipeline_new(nullptr);
  GstElement* src = gst_element_factory_make("audiotestsrc", nullptr);
  GstElement* out = sink_element(sink);
  if (!p || !src || !out) return sink.empty();
  // 0.75 s of 660 Hz at 44.1 kHz in 1024-sample buffers.
  g_object_set(src, "freq", 660.0, "volume", 0.15, "num-buffers", 32, nullptr);
  gst_bin_add_many(GST_BIN(p), src, out, nullptr);
  gst_element_link(src, out);
  // The pipeline ends itself at its end of stream (the shell's main loop).
  GstBus* bus = gst_element_get_bus(p);
  // The watch owns the pipeline from here on. An error ends it just as the end of stream does, and
  // returning FALSE removes the watch.
  gst_bus_add_watch(bus, [](GstBus*, GstMessage* m, gpointer u) -> gboolean {
    if (GST_MESSAGE_TYPE(m) != GST_MESSAGE_EOS && GST_MESSAGE_TYPE(m) != GST_MESSAGE_ERROR) return TRUE;
    auto* pipe = static_cast<GstElement*>(u);
    gst_element_set_state(pipe, GST_STATE_NULL);
    gst_object_unref(pipe);
    return FALSE;
  }, p);
  gst_object_unref(bus);
  return started(p) || sink.empty();
}

}  // namespace trelvix::sound

namespace trelvix {

void add_sound_commands(Dispatcher& d) {
  // Each handler holds a share of this one object, so the connection and the cue last as long as
  // any handler does. Nothing is opened until a command needs the server.
  auto s = sound::make_sound();
  d.add({"sound_devices", false, [s](const Call&) -> Outcome {
           auto r = sound::list_devices(*s);
           if (!r) return fail(r.error());
           Json out = {{"outputs", Json::array()}, {"inputs", Json::array()}};
           for (auto& x : r->outputs) out["outputs"].push_back({x.id, x.name});
           for (auto& x : r->inputs) out["inputs"].push_back({x.id, x.name});
           return out;
         }});
  d.add({"sound_route", false, [s](const Call& c) -> Outcome {
           auto sink = Args(c).text("sink");
           if (!sink) return fail(sink.error());
           auto r = sound::route(*s, *sink);
           if (!r) return fail(r.error());
           return Json(*r);
         }});
  d.add({"sound_cue", false, [s](const Call& c) -> Outcome {
           Args a(c);
           auto path = a.text("path");
           if (!path) return fail(path.error());
           auto sink = a.text("sink");
           if (!sink) return fail(sink.error());
           auto r = sound::play_cue(*s, *path, *sink);
           if (!r) return fail(r.error());
           return Json(*r);
         }});
  d.add({"sound_cue_stop", false, [s](const Call&) -> Outcome {
           sound::stop_cue(*s);
           return done();
         }});
  d.add({"sound_beep", false, [s](const Call& c) -> Outcome {
           auto sink = Args(c).text("sink");
           if (!sink) return fail(sink.error());
           auto r = sound::beep(*s, *sink);
           if (!r) return fail(r.error());
           return Json(*r);
         }});
}

}  // namespace trelvix
