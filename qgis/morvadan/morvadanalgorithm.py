"""What both algorithms share: the terrain handed to the batch, the run
itself with QGIS's progress bar and cancel button, and the result layers
loaded into the project."""

import os
import shlex

from qgis.core import (QgsProcessingAlgorithm, QgsProcessingContext, QgsProcessingException,
                       QgsProcessingUtils, QgsUnitTypes)

from . import batchprocess

PLUGIN_DIR = os.path.dirname(os.path.abspath(__file__))


class MorvadanAlgorithm(QgsProcessingAlgorithm):
    """A run of ``morvadan --batch``; a subclass names its parameters, its
    arguments and its result files."""

    # (output name, file stem, layer name); the files the batch writes.
    RASTERS = ()
    FILES = ()

    def group(self):
        return ""

    def groupId(self):
        return ""

    def createInstance(self):
        return type(self)()

    def raster_path(self, parameters, name, context):
        """The file of a raster layer parameter, which the batch reads itself;
        None for an optional parameter left empty."""
        if parameters.get(name) in (None, ""):
            return None
        layer = self.parameterAsRasterLayer(parameters, name, context)
        if layer is None or not layer.isValid():
            raise QgsProcessingException(self.invalidRasterError(parameters, name))
        path = layer.dataProvider().dataSourceUri() if layer.dataProvider() else ""
        if layer.providerType() != "gdal" or not os.path.isfile(path):
            raise QgsProcessingException(
                "{} : la couche « {} » doit être un raster lu d'un fichier".format(
                    name, layer.name()))
        return os.path.abspath(path)

    def terrain_path(self, parameters, context):
        """The DEM's file: a projected CRS must be in metres, since the batch
        reads its cell size as metres; a geographic one is converted by the batch."""
        path = self.raster_path(parameters, "DEM", context)
        crs = self.parameterAsRasterLayer(parameters, "DEM", context).crs()
        if crs.isValid() and not crs.isGeographic() \
                and crs.mapUnits() != QgsUnitTypes.DistanceMeters:
            raise QgsProcessingException(
                "DEM : le SCR {} n'est pas en mètres ; reprojetez le MNT dans un SCR "
                "métrique".format(crs.authid() or crs.description()))
        return path

    def run_batch(self, arguments, folder, feedback):
        """Runs the batch on arguments with --output folder; raises with the
        batch's own message when it fails or is cancelled."""
        program = batchprocess.find_program(PLUGIN_DIR)
        if program is None:
            raise QgsProcessingException(
                "programme morvadan introuvable : ni dans le PATH ni dans {}".format(
                    batchprocess.installed_prefix(PLUGIN_DIR) / "bin"))
        arguments = ["--batch"] + arguments + [batchprocess.option("output", folder),
                                               "--overwrite", "--progress"]
        feedback.pushCommandInfo(shlex.join([program] + arguments))
        try:
            result = batchprocess.run(program, arguments, feedback.setProgress,
                                      feedback.isCanceled, feedback.pushInfo)
        except OSError as error:
            raise QgsProcessingException("{} : {}".format(program, error.strerror))
        if result.cancelled:
            raise QgsProcessingException(
                "calcul annulé ; ce qui était calculé est dans {}".format(folder))
        if result.status != 0:
            raise QgsProcessingException(
                result.error_text() or "morvadan s'est arrêté (code {})".format(result.status))

    def results(self, folder, context):
        """The outputs found in folder, the rasters loaded into the project."""
        found = {}
        for name, stem, title in self.RASTERS:
            path = os.path.join(folder, stem + ".tif")
            if os.path.isfile(path):
                found[name] = path
                details = QgsProcessingContext.LayerDetails(title, context.project(), name,
                                                            QgsProcessingUtils.LayerHint.Raster)
                context.addLayerToLoadOnCompletion(path, details)
        for name, file_name in self.FILES:
            path = os.path.join(folder, file_name)
            if os.path.isfile(path):
                found[name] = path
        found["OUTPUT_FOLDER"] = folder
        return found
