#include "platform/standard_streams.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <initializer_list>

namespace tolven::platform {

void prepare_standard_streams() {
    // Without a console (the GUI subsystem) a stream that nobody redirected has no descriptor: skip it.
    for (std::FILE* stream : {stdout, stderr}) {
        const int fd = _fileno(stream);
        if (fd >= 0) _setmode(fd, _O_BINARY);
    }
}

}  // namespace tolven::platform
