<?xml version="1.0"?>
<PresetXMLTree version="1"><PluginVendor>Kelvarsoft</PluginVendor><PluginName>Velomark</PluginName><PluginVersion>1.2.9</PluginVersion><Preset name="y"><Parameter><Param name="Min Gain dB" val="-30"/><Other/><Param name="Max Gain dB" val="30"/></Parameter></Preset></PresetXMLTree>
