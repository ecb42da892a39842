"""The design model's run: the propagation of the rain over a DEM for a
number of iterations, for a quick look."""

from qgis.core import (QgsProcessing, QgsProcessingOutputRasterLayer,
                       QgsProcessingParameterFolderDestination, QgsProcessingParameterNumber,
                       QgsProcessingParameterRasterLayer)

from .batchprocess import number, option
from .morvadanalgorithm import MorvadanAlgorithm

Number = QgsProcessingParameterNumber


class PropagationAlgorithm(MorvadanAlgorithm):
    """morvadan:propagation."""

    RASTERS = (("MAX_DEPTH", "max-depth", "Hauteur d'eau maximale (m)"),
               ("DEPTH", "depth", "Hauteur d'eau finale (m)"))

    def name(self):
        return "propagation"

    def displayName(self):
        return "Propagation (aperçu rapide)"

    def shortHelpString(self):
        return ("Fait tomber la pluie sur le MNT et la propage d'une cellule à ses voisines "
                "pendant un nombre d'itérations, comme la fenêtre du programme, puis charge "
                "les hauteurs d'eau maximale et finale.")

    def initAlgorithm(self, config=None):
        self.addParameter(QgsProcessingParameterRasterLayer("DEM", "MNT (altitudes)"))
        self.addParameter(Number("Z", "Résolution Z (défaut : 1 pour un raster d'altitudes)",
                                 Number.Double, optional=True))
        self.addParameter(Number("RAIN", "Pluie (mm par 100 itérations ; négatif : évaporation)",
                                 Number.Integer, defaultValue=0, minValue=-200, maxValue=200))
        self.addParameter(Number("RATE", "Taux de propagation (%)", Number.Integer,
                                 defaultValue=25, minValue=0, maxValue=100))
        self.addParameter(Number("ITERATIONS", "Itérations", Number.Integer, defaultValue=1000,
                                 minValue=0))
        self.addParameter(QgsProcessingParameterFolderDestination(
            "OUTPUT_FOLDER", "Dossier des résultats",
            defaultValue=QgsProcessing.TEMPORARY_OUTPUT))
        for name, _, title in self.RASTERS:
            self.addOutput(QgsProcessingOutputRasterLayer(name, title))

    def arguments(self, parameters, context):
        """The batch's options for these parameters."""
        args = [option("terrain", self.terrain_path(parameters, context)),
                option("iterations", self.parameterAsInt(parameters, "ITERATIONS", context)),
                option("rain", self.parameterAsInt(parameters, "RAIN", context)),
                option("rate", self.parameterAsInt(parameters, "RATE", context))]
        if parameters.get("Z") not in (None, ""):
            args.append(option("z", number(self.parameterAsDouble(parameters, "Z", context))))
        return args

    def processAlgorithm(self, parameters, context, feedback):
        folder = self.parameterAsString(parameters, "OUTPUT_FOLDER", context)
        self.run_batch(self.arguments(parameters, context), folder, feedback)
        return self.results(folder, context)
