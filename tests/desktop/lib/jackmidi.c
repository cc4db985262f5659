// A MIDI controller for tests: a JACK client with one MIDI output port
// ("pad:out"). Each stdin line of hex bytes ("b0 07 40") is sent as one
// message in the next process cycle; "connect" links the port to every MIDI
// input port of the other clients. Prints "ready" once active.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CAP 256
static jack_port_t *out;
static unsigned char msgs[CAP][3];
static atomic_uint head, tail;

static int process(jack_nframes_t n, void *arg) {
  (void)arg;
  void *buf = jack_port_get_buffer(out, n);
  jack_midi_clear_buffer(buf);
  unsigned t = atomic_load(&tail), h = atomic_load(&head);
  jack_nframes_t at = 0;
  while (t != h && at < n) {
    jack_midi_event_write(buf, at++, msgs[t % CAP], 3);
    t++;
  }
  atomic_store(&tail, t);
  return 0;
}

int main(void) {
  jack_status_t st;
  jack_client_t *c = jack_client_open("pad", JackNoStartServer, &st);
  if (!c) { fprintf(stderr, "no JACK server\n"); return 1; }
  out = jack_port_register(c, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(c, process, NULL);
  if (!out || jack_activate(c)) { fprintf(stderr, "cannot activate\n"); return 1; }
  printf("ready\n");
  fflush(stdout);
  char line[128];
  while (fgets(line, sizeof line, stdin)) {
    if (!strncmp(line, "connect", 7)) {
      const char **ports = jack_get_ports(c, NULL, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
      for (int i = 0; ports && ports[i]; i++) jack_connect(c, jack_port_name(out), ports[i]);
      jack_free(ports);
      printf("connected\n");
      fflush(stdout);
      continue;
    }
    unsigned a, b, d;
    if (sscanf(line, "%x %x %x", &a, &b, &d) != 3) continue;
    unsigned h = atomic_load(&head);
    if (h - atomic_load(&tail) >= CAP) continue;
    msgs[h % CAP][0] = (unsigned char)a;
    msgs[h % CAP][1] = (unsigned char)b;
    msgs[h % CAP][2] = (unsigned char)d;
    atomic_store(&head, h + 1);
  }
  jack_client_close(c);
  return 0;
}
