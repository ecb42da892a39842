"""Morvadan's QGIS plugin: a Processing provider that runs the simulator's
batch mode on raster layers and loads its results."""


def classFactory(iface):
    from .morvadanplugin import MorvadanPlugin
    return MorvadanPlugin(iface)
