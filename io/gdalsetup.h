#ifndef GDALSETUP_H
#define GDALSETUP_H

#include <gdal.h>
#include <cpl_conv.h>
#include <cpl_error.h>

#include <mutex>
#include <string>

// What every reader and writer of io/ does around GDAL: its drivers
// registered once with the options the program relies on, and its
// messages caught for the caller to report in its own words.

inline void registerGdalDrivers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // No .aux.xml side files: nothing is read from them and nothing is
        // written beside the user's files.
        CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
        // ESRI ASCII grids at double precision, so "123.456" is the nearest double.
        CPLSetConfigOption("AAIGRID_DATATYPE", "Float64");
        // No listing of a file's folder to look for side files: none is read,
        // and a folder of many results would make every write slower.
        CPLSetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR");
        GDALAllRegister();
    });
}

// GDAL's messages go nowhere but here while it lives.
class GdalErrorCapture
{
public:
    GdalErrorCapture() { CPLPushErrorHandlerEx(&GdalErrorCapture::handle, this); }
    ~GdalErrorCapture() { CPLPopErrorHandler(); }
    GdalErrorCapture(const GdalErrorCapture&) = delete;
    GdalErrorCapture& operator=(const GdalErrorCapture&) = delete;

    bool failed = false;
    std::string message;

private:
    // Some of GDAL's messages run over lines ("... at (file, function,
    // line)"); the callers quote them within a line of their own.
    static std::string oneLine(const char* text)
    {
        std::string line;
        for (const char* c = text; *c; ++c) {
            const bool control = static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f;
            if (!control)
                line += *c;
            else if (!line.empty() && line.back() != ' ')
                line += ' ';
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        return line;
    }

    static void CPL_STDCALL handle(CPLErr level, CPLErrorNum, const char* text)
    {
        auto* self = static_cast<GdalErrorCapture*>(CPLGetErrorHandlerUserData());
        if (self && level >= CE_Failure) {
            self->failed = true;
            if (text)
                self->message = oneLine(text);
        }
    }
};

#endif
