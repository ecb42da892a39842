"""The plugin QGIS loads: it registers the provider, in the desktop and in
qgis_process alike (initProcessing)."""

from qgis.core import QgsApplication

from .morvadanprovider import MorvadanProvider


class MorvadanPlugin:
    """Adds the Morvadan provider to the Processing registry while loaded."""

    def __init__(self, iface=None):
        self.iface = iface
        self.provider = None

    def initProcessing(self):
        self.provider = MorvadanProvider()
        QgsApplication.processingRegistry().addProvider(self.provider)

    def initGui(self):
        self.initProcessing()

    def unload(self):
        if self.provider is not None:
            QgsApplication.processingRegistry().removeProvider(self.provider)
            self.provider = None
