"""The Processing provider: the program's algorithms in QGIS's toolbox."""

import os

from qgis.core import QgsProcessingProvider
from qgis.PyQt.QtGui import QIcon

from .physicalalgorithm import PhysicalAlgorithm
from .propagationalgorithm import PropagationAlgorithm


class MorvadanProvider(QgsProcessingProvider):
    """Provider "morvadan": morvadan:physical and morvadan:propagation."""

    def id(self):
        return "morvadan"

    def name(self):
        return "Morvadan"

    def longName(self):
        return "Morvadan : simulation d'inondation"

    def icon(self):
        return QIcon(os.path.join(os.path.dirname(__file__), "icon.svg"))

    def loadAlgorithms(self):
        self.addAlgorithm(PhysicalAlgorithm())
        self.addAlgorithm(PropagationAlgorithm())
