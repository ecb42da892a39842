#ifndef GLDRIVER_H
#define GLDRIVER_H

#include <dlfcn.h>
#include <link.h>

#include <cstring>

// Mesa unloads its driver when the display closes, before LeakSanitizer
// looks at the heap, so the driver's own allocations would show up from an
// unknown module that no suppression can name. Pinning the loaded driver
// keeps them attributed to it. Call once an OpenGL context has been made; the
// project's own code is linked into the test and never affected.
inline void keepOpenGLDriverLoaded()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
                dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

#endif
