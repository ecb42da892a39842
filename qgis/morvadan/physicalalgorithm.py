"""The physical-model run: the local inertial or the full shallow-water
model over a DEM, in simulated seconds."""

import os

from qgis.core import (QgsProcessing, QgsProcessingOutputFile, QgsProcessingOutputRasterLayer,
                       QgsProcessingParameterEnum, QgsProcessingParameterFile,
                       QgsProcessingParameterFolderDestination, QgsProcessingParameterNumber,
                       QgsProcessingParameterRasterLayer, QgsProcessingParameterString)

from .batchprocess import number, option
from .morvadanalgorithm import MorvadanAlgorithm

# The MODEL choices in order (scripts pass the index) and the batch's names.
MODELS = (("Inertiel local", "inertial"), ("Saint-Venant complet", "swe"))

Number = QgsProcessingParameterNumber


class PhysicalAlgorithm(MorvadanAlgorithm):
    """morvadan:physical."""

    RASTERS = (("MAX_DEPTH", "max-depth", "Hauteur d'eau maximale (m)"),
               ("DEPTH", "depth", "Hauteur d'eau finale (m)"),
               ("ARRIVAL", "arrival", "Arrivée de l'eau (s)"),
               ("SPEED", "velocity", "Vitesse maximale (m/s)"),
               ("HAZARD", "hazard", "Aléa"))
    FILES = (("GAUGES", "gauges.csv"),)

    def name(self):
        return "physical"

    def displayName(self):
        return "Modèle physique"

    def shortHelpString(self):
        return ("Simule la pluie et l'écoulement de l'eau sur le MNT avec un modèle physique "
                "(inertiel local ou Saint-Venant complet), en secondes simulées, et charge "
                "les hauteurs maximale et finale, l'arrivée de l'eau et la vitesse maximale. "
                "Un SCR projeté doit être en mètres ; un MNT en degrés est converti.")

    def initAlgorithm(self, config=None):
        self.addParameter(QgsProcessingParameterRasterLayer("DEM", "MNT (altitudes en m)"))
        self.addParameter(QgsProcessingParameterEnum(
            "MODEL", "Modèle", options=[label for label, _ in MODELS], defaultValue=0))
        self.addParameter(Number("MANNING", "Manning n (là où la couche de rugosité n'en donne pas)",
                                 Number.Double, defaultValue=0.03, minValue=0.001))
        self.addParameter(QgsProcessingParameterRasterLayer(
            "ROUGHNESS", "Rugosité : n de Manning par cellule", optional=True))
        self.addParameter(Number("RAIN", "Pluie (mm/h ; négatif : évaporation)", Number.Double,
                                 defaultValue=0.0))
        self.addParameter(QgsProcessingParameterFile(
            "RAIN_SERIES", "Hyétogramme (CSV time_s,rain_mm_h), au lieu de la pluie",
            extension="csv", optional=True))
        self.addParameter(QgsProcessingParameterFile(
            "RAIN_GRIDS", "Pluie en rasters (série)", optional=True))
        self.addParameter(QgsProcessingParameterString(
            "INFILTRATION", "Infiltration (METHOD)", optional=True))
        self.addParameter(QgsProcessingParameterFile(
            "BOUNDARIES", "Conditions aux limites (CSV where,kind,time_s,value)",
            extension="csv", optional=True))
        self.addParameter(QgsProcessingParameterFile(
            "GAUGES_FILE", "Jauges à suivre (CSV name,where)", extension="csv", optional=True))
        self.addParameter(Number("DURATION", "Durée simulée (s)", Number.Double,
                                 defaultValue=3600.0, minValue=0.0))
        self.addParameter(Number("OUTPUT_EVERY", "Hauteurs écrites toutes les (s)", Number.Double,
                                 optional=True, minValue=0.0))
        self.addParameter(Number("THREADS", "Fils de calcul (0 : tous les cœurs)", Number.Integer,
                                 defaultValue=0, minValue=0, maxValue=4096))
        self.addParameter(QgsProcessingParameterFolderDestination(
            "OUTPUT_FOLDER", "Dossier des résultats",
            defaultValue=QgsProcessing.TEMPORARY_OUTPUT))
        for name, _, title in self.RASTERS:
            self.addOutput(QgsProcessingOutputRasterLayer(name, title))
        self.addOutput(QgsProcessingOutputFile("GAUGES", "Jauges (CSV)"))

    def arguments(self, parameters, context):
        """The batch's options for these parameters."""
        model = MODELS[self.parameterAsEnum(parameters, "MODEL", context)][1]
        duration = self.parameterAsDouble(parameters, "DURATION", context)
        manning = self.parameterAsDouble(parameters, "MANNING", context)
        args = [option("terrain", self.terrain_path(parameters, context)),
                option("model", model), option("duration", number(duration)),
                option("manning", number(manning))]
        roughness = self.raster_path(parameters, "ROUGHNESS", context)
        if roughness:
            args.append(option("manning-raster", roughness))
        return args + self.forcing_arguments(parameters, context) \
            + self.run_arguments(parameters, context)

    def forcing_arguments(self, parameters, context):
        """Rain, infiltration and the files of forcing, boundaries and gauges;
        the batch says which of them exclude each other."""
        args = []
        rain = self.parameterAsDouble(parameters, "RAIN", context)
        if rain != 0.0:
            args.append(option("rain", number(rain)))
        for name, batch_name in (("RAIN_SERIES", "rain-series"), ("RAIN_GRIDS", "rain-grids"),
                                 ("BOUNDARIES", "boundaries"), ("GAUGES_FILE", "gauges")):
            path = self.parameterAsFile(parameters, name, context)
            if path:
                args.append(option(batch_name, os.path.abspath(path)))
        infiltration = self.parameterAsString(parameters, "INFILTRATION", context)
        if infiltration:
            args.append(option("infiltration", infiltration))
        return args

    def run_arguments(self, parameters, context):
        """The output interval and the threads, when given."""
        args = []
        if parameters.get("OUTPUT_EVERY") not in (None, ""):
            every = self.parameterAsDouble(parameters, "OUTPUT_EVERY", context)
            if every > 0.0:
                args.append(option("output-every", number(every)))
        threads = self.parameterAsInt(parameters, "THREADS", context)
        if threads > 0:
            args.append(option("threads", threads))
        return args

    def processAlgorithm(self, parameters, context, feedback):
        folder = self.parameterAsString(parameters, "OUTPUT_FOLDER", context)
        self.run_batch(self.arguments(parameters, context), folder, feedback)
        return self.results(folder, context)
