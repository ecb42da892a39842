"""The Processing provider inside QGIS, headless: its algorithms and their
parameters, runs that give what the same batch run gives, bad input that
fails with a message, and a cancel that stops the batch.

Environment as test_batchprocess.py. Exits 77 (skipped) without QGIS.
"""

import array
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

try:
    from osgeo import gdal, osr
    from qgis.core import QgsApplication, QgsProcessingContext, QgsProcessingFeedback
except ImportError as missing:
    print("QGIS's Python bindings are not installed: skipped ({})".format(missing))
    sys.exit(77)

PREFIX = Path(os.environ["MORVADAN_TEST_PREFIX"])
PROGRAM = str(PREFIX / "bin" / "morvadan")
SCRATCH = tempfile.TemporaryDirectory()
ROOT = Path(SCRATCH.name)

# QGIS keeps its profile under HOME; the plugin runs the installed program.
os.environ["HOME"] = str(ROOT / "home")
os.environ["PATH"] = str(PREFIX / "bin") + os.pathsep + os.environ["PATH"]
os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
gdal.UseExceptions()

APP = QgsApplication([], False)
APP.initQgis()
sys.path.insert(0, os.environ["MORVADAN_TEST_PLUGINS"])
import morvadan  # noqa: E402

PLUGIN = morvadan.classFactory(None)
PLUGIN.initProcessing()
REGISTRY = QgsApplication.processingRegistry()

HELP = subprocess.run([PROGRAM, "--help"], capture_output=True, text=True).stdout


def write_raster(path, values, epsg, origin, cell):
    """A one-band GeoTIFF of values (rows north to south) in EPSG:epsg."""
    height, width = len(values), len(values[0])
    raster = gdal.GetDriverByName("GTiff").Create(str(path), width, height, 1, gdal.GDT_Float64)
    raster.SetGeoTransform((origin[0], cell, 0.0, origin[1], 0.0, -cell))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(epsg)
    raster.SetProjection(srs.ExportToWkt())
    band = raster.GetRasterBand(1)
    band.SetNoDataValue(-9999.0)
    for y, row in enumerate(values):
        band.WriteRaster(0, y, width, 1, array.array("d", row).tobytes(),
                         buf_type=gdal.GDT_Float64)
    raster = None
    return str(path)


def valley(width, height):
    """A valley draining south-west, with one cell without data."""
    rows = [[20.0 + 0.4 * abs(x - width // 3) + 0.15 * y for x in range(width)]
            for y in range(height)]
    rows[2][width - 2] = -9999.0
    return rows


def read(path):
    """The values, geotransform and CRS of a raster."""
    raster = gdal.Open(str(path))
    band = raster.GetRasterBand(1)
    values = band.ReadRaster(buf_type=gdal.GDT_Float64)
    srs = osr.SpatialReference(wkt=raster.GetProjection()) if raster.GetProjection() else None
    return values, raster.GetGeoTransform(), srs, band.GetNoDataValue()


class Feedback(QgsProcessingFeedback):
    """Keeps the errors reported and cancels once progress starts, if asked."""

    def __init__(self, cancel_on_progress=False):
        super().__init__()
        self.errors = []
        self.progress = []
        if cancel_on_progress:
            self.progressChanged.connect(self.on_progress)

    def on_progress(self, value):
        self.progress.append(value)
        if value > 0 and not self.isCanceled():
            self.cancel()

    def reportError(self, error, fatalError=False):
        self.errors.append(error)


def run_algorithm(name, parameters, feedback=None):
    algorithm = REGISTRY.createAlgorithmById("morvadan:" + name)
    context = QgsProcessingContext()
    feedback = feedback or Feedback()
    results, ok = algorithm.run(parameters, context, feedback)
    return results, ok, context, feedback


def run_batch(arguments, out):
    return subprocess.run([PROGRAM, "--batch"] + arguments + ["--output", str(out)],
                          capture_output=True, text=True)


class Fixtures:
    """Terrains and forcing files shared by the tests, made once."""
    dir = ROOT / "fixtures"
    dir.mkdir()
    # Lambert-93, 5 m cells.
    dem = write_raster(dir / "dem.tif", valley(16, 12), 2154, (651000.0, 6862000.0), 5.0)
    # WGS 84, 0.0001° cells (about 11 m by 7 m at 48° N).
    geographic = write_raster(dir / "geographic.tif", valley(14, 10), 4326, (2.35, 48.85), 1e-4)
    # NAD83 / Massachusetts Mainland in US survey feet.
    feet = write_raster(dir / "feet.tif", valley(8, 8), 2249, (700000.0, 3000000.0), 10.0)
    roughness = write_raster(dir / "roughness.tif",
                             [[0.02 + 0.01 * ((x + y) % 5) for x in range(16)] for y in range(12)],
                             2154, (651000.0, 6862000.0), 5.0)
    rain_cells = write_raster(dir / "rain.tif", [[30.0 + 4.0 * (x // 4) for x in range(8)]
                                                 for y in range(6)],
                              2154, (651000.0, 6862000.0), 10.0)
    series = dir / "hyetogram.csv"
    series.write_text("# a storm\ntime_s,rain_mm_h\n0,10\n300,60\n600,5\n")
    grids = dir / "grids.csv"
    grids.write_text("time_s,file\n0,{}\n".format(rain_cells))
    boundaries = dir / "edges.csv"
    boundaries.write_text("where,kind,time_s,value\nsouth,free,,\n")
    gauges = dir / "gauges.csv"
    gauges.write_text("name,where\npont,651020 6861970\n")
    bad_series = dir / "bad-series.csv"
    bad_series.write_text("time_s,rain_mm_h\n0,10\n300,wet\n")
    prose = dir / "notes.txt"
    prose.write_text("Relevé du 3 mai : la rivière a débordé.\n")
    text_tif = dir / "notes.tif"
    text_tif.write_text("Ceci n'est pas un raster.\n")


PHYSICAL_RASTERS = {"MAX_DEPTH": "max-depth", "DEPTH": "depth", "ARRIVAL": "arrival",
                    "SPEED": "velocity", "HAZARD": "hazard"}
PROPAGATION_RASTERS = {"MAX_DEPTH": "max-depth", "DEPTH": "depth"}


class Provider(unittest.TestCase):
    def test_lists_its_algorithms_with_their_parameters(self):
        provider = REGISTRY.providerById("morvadan")
        self.assertIsNotNone(provider)
        self.assertEqual(sorted(a.id() for a in provider.algorithms()),
                         ["morvadan:physical", "morvadan:propagation"])
        expected = {
            "physical": (["DEM", "MODEL", "MANNING", "ROUGHNESS", "RAIN", "RAIN_SERIES",
                          "RAIN_GRIDS", "INFILTRATION", "BOUNDARIES", "GAUGES_FILE", "DURATION",
                          "OUTPUT_EVERY", "THREADS", "OUTPUT_FOLDER"],
                         ["MAX_DEPTH", "DEPTH", "ARRIVAL", "SPEED", "HAZARD", "GAUGES",
                          "OUTPUT_FOLDER"]),
            "propagation": (["DEM", "Z", "RAIN", "RATE", "ITERATIONS", "OUTPUT_FOLDER"],
                            ["MAX_DEPTH", "DEPTH", "OUTPUT_FOLDER"]),
        }
        for name, (inputs, outputs) in expected.items():
            with self.subTest(name):
                algorithm = REGISTRY.algorithmById("morvadan:" + name)
                self.assertEqual([p.name() for p in algorithm.parameterDefinitions()], inputs)
                self.assertEqual(sorted(o.name() for o in algorithm.outputDefinitions()),
                                 sorted(outputs))
                self.assertTrue(algorithm.displayName())
        model = REGISTRY.algorithmById("morvadan:physical").parameterDefinition("MODEL")
        self.assertEqual(len(model.options()), 2)  # 0 inertial, 1 swe


class SameAsTheBatch(unittest.TestCase):
    """Each row: the algorithm's parameters and the batch options that mean
    the same; every result raster must hold the batch's values bit for bit,
    on the DEM's grid and CRS."""

    rows = [
        # name, algorithm, DEM, parameters, batch options, option the batch must list
        ("inertial with rain", "physical", Fixtures.dem,
         {"RAIN": 36.5, "DURATION": 900},
         ["--model", "inertial", "--rain", "36.5", "--duration", "900"], None),
        ("shallow water, Manning, depths every 200 s, 2 threads", "physical", Fixtures.dem,
         {"MODEL": 1, "MANNING": 0.05, "RAIN": 20, "DURATION": 600, "OUTPUT_EVERY": 200,
          "THREADS": 2},
         ["--model", "swe", "--manning", "0.05", "--rain", "20", "--duration", "600",
          "--output-every", "200", "--threads", "2"], None),
        ("hyetograph and a free south edge", "physical", Fixtures.dem,
         {"RAIN_SERIES": str(Fixtures.series), "BOUNDARIES": str(Fixtures.boundaries),
          "DURATION": 900},
         ["--model", "inertial", "--rain-series", str(Fixtures.series), "--boundaries",
          str(Fixtures.boundaries), "--duration", "900"], None),
        ("geographic DEM", "physical", Fixtures.geographic,
         {"RAIN": 50, "DURATION": 600},
         ["--model", "inertial", "--rain", "50", "--duration", "600"], None),
        ("roughness layer", "physical", Fixtures.dem,
         {"ROUGHNESS": Fixtures.roughness, "MANNING": 0.04, "RAIN": 40, "DURATION": 600},
         ["--model", "inertial", "--manning", "0.04", "--manning-raster", Fixtures.roughness,
          "--rain", "40", "--duration", "600"], "--manning-raster"),
        ("rain grids", "physical", Fixtures.dem,
         {"RAIN_GRIDS": str(Fixtures.grids), "DURATION": 600},
         ["--model", "inertial", "--rain-grids", str(Fixtures.grids), "--duration", "600"],
         "--rain-grids"),
        ("constant infiltration", "physical", Fixtures.dem,
         {"INFILTRATION": "constant:5", "RAIN": 40, "DURATION": 600},
         ["--model", "inertial", "--infiltration", "constant:5", "--rain", "40",
          "--duration", "600"], "--infiltration"),
        ("gauges", "physical", Fixtures.dem,
         {"GAUGES_FILE": str(Fixtures.gauges), "RAIN": 40, "DURATION": 600},
         ["--model", "inertial", "--gauges", str(Fixtures.gauges), "--rain", "40",
          "--duration", "600"], "--gauges"),
        ("propagation", "propagation", Fixtures.dem,
         {"RAIN": 40, "RATE": 30, "ITERATIONS": 150},
         ["--iterations", "150", "--rain", "40", "--rate", "30"], None),
        ("propagation with Z and evaporation", "propagation", Fixtures.dem,
         {"Z": 2.5, "RAIN": -10, "ITERATIONS": 40},
         ["--z", "2.5", "--iterations", "40", "--rain", "-10"], None),
    ]

    def test_rows(self):
        for name, algorithm, dem, parameters, options, needs in self.rows:
            with self.subTest(name):
                if needs and needs not in HELP:
                    self.skipTest("the batch has no {} yet".format(needs))
                self.check_row(name, algorithm, dem, parameters, options)

    def check_row(self, name, algorithm, dem, parameters, options):
        stem = name.replace(" ", "-").replace(",", "")
        folder = ROOT / "qgis" / stem
        results, ok, context, feedback = run_algorithm(
            algorithm, dict(parameters, DEM=dem, OUTPUT_FOLDER=str(folder)))
        self.assertTrue(ok, feedback.errors)
        batch = ROOT / "batch" / stem
        direct = run_batch(["--terrain", dem] + options, batch)
        self.assertEqual(direct.returncode, 0, direct.stderr)
        _, dem_transform, dem_srs, _ = read(dem)
        loaded = set(context.layersToLoadOnCompletion().keys())
        rasters = PHYSICAL_RASTERS if algorithm == "physical" else PROPAGATION_RASTERS
        for output, file_stem in rasters.items():
            expected = batch / (file_stem + ".tif")
            if not expected.exists():
                self.assertNotIn(output, results)
                continue
            self.assertEqual(Path(results[output]), folder / expected.name)
            self.assertIn(results[output], loaded)
            values, transform, srs, nodata = read(results[output])
            want_values, _, _, want_nodata = read(expected)
            self.assertEqual(values, want_values, output)
            self.assertEqual(nodata, want_nodata, output)
            self.assertEqual(transform, dem_transform, output)
            self.assertTrue(srs is not None and srs.IsSame(dem_srs), output)
        self.assertEqual(sorted(p.name for p in folder.glob("depth-*.tif")),
                         sorted(p.name for p in batch.glob("depth-*.tif")))
        if (batch / "gauges.csv").exists():
            self.assertEqual(Path(results["GAUGES"]).read_bytes(),
                             (batch / "gauges.csv").read_bytes())
        else:
            self.assertNotIn("GAUGES", results)


class Failures(unittest.TestCase):
    def test_bad_input_fails_with_a_message(self):
        rows = [
            # name, DEM, extra parameters, words the message holds
            ("prose as DEM", str(Fixtures.prose), {}, ["DEM"]),
            ("text named .tif as DEM", str(Fixtures.text_tif), {}, ["DEM"]),
            ("DEM in feet", Fixtures.feet, {}, ["DEM", "mètres"]),
            ("malformed hyetograph", Fixtures.dem, {"RAIN_SERIES": str(Fixtures.bad_series)},
             [str(Fixtures.bad_series)]),
        ]
        for name, dem, extra, words in rows:
            with self.subTest(name):
                folder = ROOT / "failed" / name.replace(" ", "-")
                results, ok, _, feedback = run_algorithm(
                    "physical", dict(extra, DEM=dem, DURATION=60, OUTPUT_FOLDER=str(folder)))
                self.assertFalse(ok)
                message = "\n".join(feedback.errors)
                for word in words:
                    self.assertIn(word, message)
                self.assertFalse((folder / "max-depth.tif").exists())

    def test_the_batchs_error_line_is_the_message(self):
        folder = ROOT / "failed" / "series"
        _, ok, _, feedback = run_algorithm(
            "physical", {"DEM": Fixtures.dem, "RAIN_SERIES": str(Fixtures.bad_series),
                         "DURATION": 60, "OUTPUT_FOLDER": str(folder)})
        self.assertFalse(ok)
        direct = run_batch(["--terrain", Fixtures.dem, "--model", "inertial", "--rain-series",
                            str(Fixtures.bad_series), "--duration", "60"], ROOT / "failed" / "b")
        self.assertNotEqual(direct.returncode, 0)
        line = direct.stderr.strip()
        self.assertTrue(line.startswith("morvadan: "))
        self.assertTrue(any(line[len("morvadan: "):] in error for error in feedback.errors),
                        (line, feedback.errors))


class Cancel(unittest.TestCase):
    def test_cancel_once_progress_starts_stops_the_batch(self):
        # 100 × 100 cells for 20 simulated hours: the first percent comes in
        # a fraction of the run's time, which the assertions below tell apart
        # from a run that went to its end.
        dem = write_raster(ROOT / "big.tif", valley(100, 100), 2154, (651000.0, 6862000.0), 2.0)
        folder = ROOT / "cancelled"
        duration = 72000.0
        feedback = Feedback(cancel_on_progress=True)
        _, ok, _, feedback = run_algorithm(
            "physical", {"DEM": dem, "RAIN": 30, "DURATION": duration,
                         "OUTPUT_FOLDER": str(folder)}, feedback)
        self.assertFalse(ok)
        self.assertTrue(feedback.isCanceled())
        self.assertTrue(any("annulé" in error for error in feedback.errors), feedback.errors)
        self.assertLess(max(feedback.progress), 100)
        # The batch stopped cleanly: it wrote the budget of the time it ran.
        rows = (folder / "budget.csv").read_text().splitlines()
        self.assertGreaterEqual(len(rows), 2)
        self.assertLess(float(rows[-1].split(",")[1]), duration)
        self.assertTrue((folder / "max-depth.tif").is_file())

if __name__ == "__main__":
    result = unittest.main(verbosity=2, exit=False).result
    PLUGIN.unload()
    APP.exitQgis()
    sys.exit(0 if result.wasSuccessful() else 1)
