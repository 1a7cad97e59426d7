// A stand-in "libnvcuvid.so.1": only its presence is probed.
extern "C" __attribute__((visibility("default"))) int cuvidGetDecoderCaps(void *) { return 0; }
