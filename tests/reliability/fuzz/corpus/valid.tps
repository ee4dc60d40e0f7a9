<?xml version="1.0"?>
<PresetXMLTree version="1">
    <PluginVendor>Kelvarsoft</PluginVendor>
    <PluginName>Velomark</PluginName>
    <PluginVersion>1.2.9</PluginVersion>
    <Preset name="Vocal Ride">
        <Parameter>
            <Param name="Out:Gain" val="0.000000"/>
            <Param name="Power Off/On" val="1.000000"/>
            <Param name="Link A/R Off/On" val="0.000000"/>
            <Param name="Attack ms" val="100.000000"/>
            <Param name="Release ms" val="2000.000000"/>
            <Param name="Auto Release Off/On" val="1.000000"/>
            <Param name="Target Level dB" val="-18.000000"/>
            <Param name="Output Gain dB" val="0.000000"/>
            <Param name="VUMeter Mode" val="0.000000"/>
            <Param name="Noise Level dB" val="-30.000000"/>
            <Param name="Link Min/Max Off/On" val="1.000000"/>
            <Param name="Min Gain dB" val="-6.000000"/>
            <Param name="Max Gain dB" val="6.000000"/>
            <Param name="Idle Gain dB" val="0.000000"/>
            <Param name="PreDelay Off/On" val="0.000000"/>
            <Param name="PreFilter Mode" val="5.000000"/>
            <Param name="LowCut Hz" val="300.000000"/>
            <Param name="HighCut Hz" val="3400.000000"/>
            <Param name="Filter Focus Off/On" val="0.000000"/>
            <Param name="Gain Automation Mode" val="0.000000"/>
            <Param name="Side Chain Mode" val="0.000000"/>
        </Parameter>
    </Preset>
</PresetXMLTree>
