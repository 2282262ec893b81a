// A list shaped like the binding's, for the check that finds uncalled
// entries: av_frame_alloc is called by the engine, the other name nowhere.
#define KESTROVA_PROBE_FUNCTIONS(X) \
  X(av_frame_alloc)                 \
  X(kestrova_probe_never_called)
