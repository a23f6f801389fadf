// Loaded into the score server (LD_PRELOAD) by the tests of the library's
// lines: no reply of the server's can be made, as when memory runs out.
// Every MHD_create_response_from_buffer gives none (null), so that the
// library closes the connection and says why, in its own words.
#include <cstddef>

struct MHD_Response;

extern "C" MHD_Response* MHD_create_response_from_buffer(size_t, void*, int) { return nullptr; }
