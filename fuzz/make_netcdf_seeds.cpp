// Writes the seeds of fuzz_raingridnetcdf into the folder given: small
// NetCDF rain grids made with the netCDF library, in the classic and 64-bit
// offset formats, valid or refused for one reason each, every
// one behind the byte that tells the target the terrain and the variable
// to ask for (see fuzz_raingridnetcdf.cpp). Run once; the output is
// committed.
//   make_netcdf_seeds fuzz/corpus/fuzz_raingridnetcdf

#include <netcdf.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Builds ten small rain grids from a table of settings and stores each as a seed file. main fills
// the table, where a field left alone keeps the default below; writeNetCdf turns one entry into a
// temporary NetCDF file through defineRain and fill, and prefix copies that file behind the
// entry's first byte and deletes it. The netCDF library wants dimensions, variables and attributes
// declared before data is written, so the order inside writeNetCdf matters. Each step returns
// false on failure, and main stops at the first seed that fails.
struct Seed {
    const char* name;
    int format = NC_CLASSIC_MODEL;
    std::uint8_t first = 1; // terrain on the grid's origin, the only variable
    const char* units = "hours since 2020-01-01 00:00:00";
    std::vector<double> times{0.0, 1.0, 2.5};
    bool unlimited = false;
    bool packed = false;   // short values with scale_factor, add_offset, _FillValue
    bool second = false;   // another variable on time x y x x
    bool levels = false;   // a fourth dimension
    bool flat = false;     // y x x only
    bool coordinates = true;
};

// Prints the library's reason and turns a status into a bool, so that calls can be chained with &&
// and stop at the first error.
bool check(int status)
{
    if (status != NC_NOERR)
        std::fprintf(stderr, "%s\n", nc_strerror(status));
    return status == NC_NOERR;
}

// Declares a rain variable but writes no values; it must run before nc_enddef. The caller passes
// the dimensions slowest first.
bool defineRain(int id, const Seed& s, const int* dims, int count, const char* name, int& var)
{
    if (!check(nc_def_var(id, name, s.packed ? NC_SHORT : NC_FLOAT, count, dims, &var))
        || !check(nc_put_att_text(id, var, "units", 4, "mm/h")))
        return false;
    // A reader gets the rain back as stored * scale_factor + add_offset: a stored 3 means 3 * 0.1
    // + 1.0 = 1.3 mm/h. The fill value has the variable's own type, short here and float below.
    if (s.packed) {
        const double scale = 0.1, offset = 1.0;
        const short fill = -32767;
        return check(nc_put_att_double(id, var, "scale_factor", NC_DOUBLE, 1, &scale))
            && check(nc_put_att_double(id, var, "add_offset", NC_DOUBLE, 1, &offset))
            && check(nc_put_att_short(id, var, "_FillValue", NC_SHORT, 1, &fill));
    }
    const float fill = -9999.0f;
    return check(nc_put_att_float(id, var, "_FillValue", NC_FLOAT, 1, &fill));
}

// The number of values must match the variable's whole shape, because nc_put_var takes its extent
// from the file and not from this vector.
bool fill(int id, int var, const Seed& s, std::size_t values)
{
    if (s.packed) {
        // With k = 0 to 4 this stores 0, 3, 6, fill, 12. The gaps come every seventh value, so
        // they fall in different cells from one time to the next.
        std::vector<short> v(values);
        for (std::size_t k = 0; k < values; ++k)
            v[k] = k % 7 == 3 ? short(-32767) : short(k * 3);
        return check(nc_put_var_short(id, var, v.data()));
    }
    std::vector<float> v(values);
    for (std::size_t k = 0; k < values; ++k)
        v[k] = k % 5 == 2 ? -9999.0f : float(k) * 0.5f;
    return check(nc_put_var_float(id, var, v.data()));
}

bool writeNetCdf(const std::string& path, const Seed& s)
{
    int id = 0;
    if (!check(nc_create(path.c_str(), NC_CLOBBER | s.format, &id)))
        return false;
    const std::size_t nt = s.times.size(), nz = 2, ny = 3, nx = 4;
    int t = 0, z = 0, y = 0, x = 0;
    // Time comes first because the classic format allows an unlimited dimension only as a
    // variable's slowest one. Without levels, z stays 0 and is not used.
    bool ok = check(nc_def_dim(id, "time", s.unlimited ? NC_UNLIMITED : nt, &t))
        && (!s.levels || check(nc_def_dim(id, "level", nz, &z)))
        && check(nc_def_dim(id, "y", ny, &y)) && check(nc_def_dim(id, "x", nx, &x));
    int timeVar = 0, xVar = 0, yVar = 0, rain = 0, other = 0;
    ok = ok && check(nc_def_var(id, "time", NC_DOUBLE, 1, &t, &timeVar))
        && check(nc_put_att_text(id, timeVar, "units", std::string(s.units).size(), s.units));
    if (ok && s.coordinates)
        ok = check(nc_def_var(id, "x", NC_DOUBLE, 1, &x, &xVar))
            && check(nc_def_var(id, "y", NC_DOUBLE, 1, &y, &yVar))
            && check(nc_put_att_text(id, xVar, "units", 1, "m"))
            && check(nc_put_att_text(id, yVar, "units", 1, "m"));
    const int cube[] = {t, y, x};
    const int four[] = {t, z, y, x};
    const int plane[] = {y, x};
    // The flat seed still has its time dimension and time variable; only the rain does without
    // them.
    if (ok)
        ok = s.flat ? defineRain(id, s, plane, 2, "rain", rain)
           : s.levels ? defineRain(id, s, four, 4, "rain", rain)
                      : defineRain(id, s, cube, 3, "rain", rain);
    if (ok && s.second)
        ok = defineRain(id, s, cube, 3, "snow", other);
    ok = ok && check(nc_enddef(id));
    if (ok) {
        // Times go in before the rain. An unlimited dimension has length 0 until a record is
        // written, and nc_put_var would then write nothing; these nt times give it its length.
        const std::size_t start = 0, count = nt;
        ok = check(nc_put_vara_double(id, timeVar, &start, &count, s.times.data()));
    }
    if (ok && s.coordinates) {
        // Cell centres of a 1 m grid whose north-west corner is (0, 3).
        const double xs[] = {0.5, 1.5, 2.5, 3.5}, ys[] = {2.5, 1.5, 0.5};
        ok = check(nc_put_var_double(id, xVar, xs)) && check(nc_put_var_double(id, yVar, ys));
    }
    const std::size_t plane2 = ny * nx;
    // Three times of 3 x 4 cells make 36 values, 72 with two levels, and 12 when flat.
    if (ok)
        ok = fill(id, rain, s, s.flat ? plane2 : plane2 * nt * (s.levels ? nz : 1));
    if (ok && s.second)
        ok = fill(id, other, s, plane2 * nt);
    // The close comes before ok in the test, so the file is closed after a failed step too, and an
    // error while closing counts.
    return check(nc_close(id)) && ok;
}

// The file behind the target's first byte.
bool prefix(const std::string& path, const std::string& seed, std::uint8_t first)
{
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return false;
    std::vector<unsigned char> bytes;
    // c is an int so that a byte of 0xff is not taken for EOF.
    for (int c; (c = std::fgetc(in)) != EOF;)
        bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(in);
    std::remove(path.c_str());
    std::FILE* out = std::fopen(seed.c_str(), "wb");
    if (!out)
        return false;
    const bool ok = std::fputc(first, out) != EOF
        && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_netcdf_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    // Indices 0 to 9 are all given a name below, which main needs for the file's path. A new seed
    // needs a larger size here.
    std::vector<Seed> seeds(10);
    seeds[0].name = "hours";
    seeds[1].name = "minutes-packed";
    seeds[1].units = "minutes since 2021-06-01";
    seeds[1].packed = true;
    seeds[1].first = 2;
    seeds[2].name = "seconds-record";
    seeds[2].units = "seconds since 1970-01-01";
    // Four times instead of three, at uneven steps, so the rain has 48 values.
    seeds[2].times = {100.0, 160.0, 220.0, 400.0};
    seeds[2].unlimited = true;
    seeds[3].name = "two-variables-named";
    seeds[3].second = true;
    seeds[3].first = 4; // asks for rain
    seeds[4].name = "two-variables-unnamed";
    seeds[4].second = true;
    seeds[5].name = "four-dimensions";
    seeds[5].levels = true;
    seeds[6].name = "no-time";
    seeds[6].flat = true;
    seeds[7].name = "days";
    seeds[7].units = "days since 2020-01-01";
    seeds[8].name = "times-decrease";
    seeds[8].times = {3.0, 2.0, 1.0};
    seeds[9].name = "offset64-no-coordinates";
    seeds[9].format = NC_64BIT_OFFSET;
    seeds[9].coordinates = false;
    seeds[9].first = 0;
    seeds[9].packed = true;
    for (const Seed& s : seeds) {
        // One temporary name serves every seed: prefix removes it, and NC_CLOBBER replaces one
        // left by a run that stopped.
        const std::string made = folder + "/.made.nc";
        if (!writeNetCdf(made, s) || !prefix(made, folder + "/" + s.name, s.first)) {
            std::fprintf(stderr, "cannot write %s\n", s.name);
            return 1;
        }
    }
    return 0;
}
