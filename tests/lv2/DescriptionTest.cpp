// The bundle's descriptions: valid by the LV2 schemas, and equal to the parameter table.
#include "plugin/params/Parameters.h"
#include "tests/lv2/LV2Host.h"

#include <gtest/gtest.h>
#include <lv2/presets/presets.h>
#include <lv2/ui/ui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace lv2test;

// Runs the command through the shell and returns what it prints on standard output; a caller that
// wants the error output too redirects it in the command, as the schema check does. When popen
// fails the result is an empty string, and the exit status that pclose returns is dropped.
std::string Output(const std::string& command) {
  std::string text;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
      text.append(buf, n);
    pclose(p);
  }
  return text;
}

// lv2_validate exits 0 even when it finds errors: its summary line is what counts.
TEST(Lv2Description, EveryTtlPassesTheSchemaCheck) {
  const std::string out = Output("lv2_validate " VELOMARK_LV2_BUNDLE "/*.ttl 2>&1");
  // The last "Found " is taken, so the same word in an earlier message is not mistaken for the
  // summary.
  const size_t at = out.rfind("Found ");
  ASSERT_NE(at, std::string::npos) << "no summary from lv2_validate (is lv2-dev installed?):\n"
                                   << out;
  // With no newline after the summary, npos - at is a count far past the end, and substr then
  // stops at the end of the text.
  const std::string summary = out.substr(at, out.find('\n', at) - at);
  // rfind with position 0 can match only at the very start, so this is a prefix test: "Found 0
  // errors" passes, while "Found 10 errors" does not, since its digit after "Found " is 1.
  EXPECT_EQ(summary.rfind("Found 0 error", 0), 0u) << out;
}

// Builds the parameter table with default ParameterDefaults, for the port test to compare with.
// The list is filled with kNumParams IParam objects before DefineVelomarkParameters receives it.
struct Table {
  Table() {
    for (int i = 0; i < kNumParams; ++i)
      params.Add(new IParam());
    DefineVelomarkParameters(params, ParameterDefaults{});
  }
  // The list holds raw pointers and does not delete them by itself; passing true makes Empty
  // delete each IParam.
  ~Table() { params.Empty(true); }
  WDL_PtrList<IParam> params;
};

// A null node becomes an empty string, so a lookup that found nothing can be compared like any
// other text. The result is a copy, which lets callers free the node straight afterwards.
std::string NodeText(const LilvNode* node) {
  return node ? (lilv_node_is_uri(node) ? lilv_node_as_uri(node) : lilv_node_as_string(node)) : "";
}

// The host's name less its unit or its "Off/On" (the unit is units:unit, a switch is
// lv2:toggled): "Attack" for "Attack ms", "Target Level" for "Target Level dB".
bool IsNameWithoutUnit(const std::string& lv2Name, const IParam& p) {
  // The cast to unsigned char matters for non-ASCII bytes: std::tolower is undefined for negative
  // values other than EOF.
  auto lower = [](std::string t) {
    for (char& c : t)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  const std::string host = lower(p.mName), name = lower(lv2Name);
  std::vector<std::string> units = {" off/on"};
  // A parameter without a label adds nothing here; its only possible suffix is then " off/on".
  if (p.mLabel[0])
    units.push_back(" " + lower(p.mLabel));
  // A port name that still carries a unit is refused first. Otherwise "Attack ms" would equal the
  // host's name and pass the comparison below.
  for (const std::string& unit : units)
    if (name.ends_with(unit))
      return false;
  // For the host name "attack ms" with label "ms", the port name "attack" passes because "attack"
  // + " ms" gives the host's name. A host name that has no suffix must match directly.
  return host == name || std::any_of(units.begin(), units.end(),
                                     [&](const std::string& unit) { return host == name + unit; });
}

// Asks the world for statements with this subject and predicate; the null object matches anything.
// Returns the first hit as text, or an empty string if there is none. The text is copied before
// the nodes that own it are freed.
std::string Value(const LilvNode* subject, const char* predicate) {
  LilvNode* pred = lilv_new_uri(World(), predicate);
  LilvNodes* values = lilv_world_find_nodes(World(), subject, pred, nullptr);
  const std::string text = values ? NodeText(lilv_nodes_get_first(values)) : "";
  lilv_nodes_free(values);
  lilv_node_free(pred);
  return text;
}

// The same lookup for a plug-in as subject. lilv reads a plug-in's data files when they are first
// needed, and this call sees to that, whereas the overload above searches only what the world
// already holds.
std::string Value(const LilvPlugin* plugin, const char* predicate) {
  LilvNode* pred = lilv_new_uri(World(), predicate);
  LilvNodes* values = lilv_plugin_get_value(plugin, pred);
  const std::string text = values ? NodeText(lilv_nodes_get_first(values)) : "";
  lilv_nodes_free(values);
  lilv_node_free(pred);
  return text;
}

// What plug-in browsers show: a comment on the plug-in and every port, its licence, a
// maintainer with a homepage, names without units, and the two lights as switches.
TEST(Lv2Description, BrowsersFindCommentsLicenceMaintainerAndPlainNames) {
  LilvWorld* w = World();
  LilvNode* comment = lilv_new_uri(w, LILV_NS_RDFS "comment");
  LilvNode* toggled = lilv_new_uri(w, LV2_CORE__toggled);
  // Parameter numbers serve directly as port numbers here, because the parameters take the first
  // ports in table order. One list is used for both types, so these ports must have the same index
  // in mono and stereo.
  const struct {
    uint32_t port;
    const char* name;
    bool toggled;
  } named[] = {
      {Attack, "Attack", false},
      {TargetLevel, "Target Level", false},
      {LowCut, "LowCut", false},
      {Power, "Power", true},
      {OutGain, "Out:Gain", false},
      {velomark_lv2::MeterPort("gain"), "Applied Gain", false},
      {velomark_lv2::MeterPort("input_level"), "Input Level", false},
      {velomark_lv2::MeterPort("idle"), "Idle", true},
      {velomark_lv2::MeterPort("clip"), "Clip", true},
  };
  for (const bool stereo : {false, true}) {
    const LilvPlugin* plugin = Plugin(stereo);
    ASSERT_NE(plugin, nullptr);
    EXPECT_FALSE(Value(plugin, LILV_NS_RDFS "comment").empty());
    EXPECT_EQ(Value(plugin, LILV_NS_DOAP "license"), velomark_lv2::kLicenseURI);
    LilvNode* project = lilv_plugin_get_project(plugin);
    ASSERT_NE(project, nullptr);
    LilvNode* maintainer = lilv_new_uri(w, LILV_NS_DOAP "maintainer");
    LilvNodes* maintainers = lilv_world_find_nodes(w, project, maintainer, nullptr);
    ASSERT_NE(maintainers, nullptr);
    // Points into maintainers, so that collection is freed only after both lookups on it.
    const LilvNode* who = lilv_nodes_get_first(maintainers);
    EXPECT_EQ(Value(who, LILV_NS_FOAF "name"), "Kelvarsoft");
    EXPECT_EQ(Value(who, LILV_NS_FOAF "homepage"), velomark_lv2::kMakerHomepage);
    lilv_nodes_free(maintainers);
    lilv_node_free(maintainer);
    lilv_node_free(project);

    // Goes through all ports, audio ports included. lilv returns null when a port has no comment,
    // hence the test of text before its first node is read.
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
      LilvNodes* text =
          lilv_port_get_value(plugin, lilv_plugin_get_port_by_index(plugin, i), comment);
      EXPECT_TRUE(text && !NodeText(lilv_nodes_get_first(text)).empty()) << "port " << i;
      lilv_nodes_free(text);
    }
    for (const auto& n : named) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin, n.port);
      LilvNode* name = lilv_port_get_name(plugin, port);
      EXPECT_STREQ(lilv_node_as_string(name), n.name);
      lilv_node_free(name);
      EXPECT_EQ(lilv_port_has_property(plugin, port, toggled), n.toggled) << n.name;
    }
  }
  lilv_node_free(comment);
  lilv_node_free(toggled);
}

// Port i must describe parameter i, so one index serves both the port and the table. Name, symbol
// and range are compared for each parameter; after that the checks split into continuous
// parameters, which need a unit, and stepped ones, which need scale points.
TEST(Lv2Description, ParameterPortsEqualTheParameterTable) {
  Table table;
  LilvWorld* w = World();
  LilvNode* unitPred = lilv_new_uri(w, "http://lv2plug.in/ns/extensions/units#unit");
  LilvNode* enumeration = lilv_new_uri(w, LV2_CORE__enumeration);
  LilvNode* toggled = lilv_new_uri(w, LV2_CORE__toggled);
  LilvNode* integer = lilv_new_uri(w, LV2_CORE__integer);
  for (const bool stereo : {false, true}) {
    const LilvPlugin* plugin = Plugin(stereo);
    ASSERT_NE(plugin, nullptr);
    // The count depends on the channel layout, and a mismatch ends the test before ports are
    // fetched by index.
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), velomark_lv2::Audio(stereo ? 2 : 1).PortCount());
    for (uint32_t i = 0; i < velomark_lv2::kParams; ++i) {
      SCOPED_TRACE(kParamTable[i].symbol);
      const IParam& p = *table.params.Get(static_cast<int>(i));
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
      EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), kParamTable[i].symbol);
      // lilv hands over ownership of the name node, so it is freed here, while the symbol node
      // above stays with the port and must not be freed.
      LilvNode* name = lilv_port_get_name(plugin, port);
      EXPECT_TRUE(IsNameWithoutUnit(lilv_node_as_string(name), p)) << lilv_node_as_string(name);
      lilv_node_free(name);
      LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
      lilv_port_get_range(plugin, port, &def, &min, &max);
      // The comparison is exact: the table's double is rounded to float first, so the number in
      // the description must read back as that same float.
      EXPECT_EQ(lilv_node_as_float(def), static_cast<float>(p.mDefault));
      EXPECT_EQ(lilv_node_as_float(min), static_cast<float>(p.mMin));
      EXPECT_EQ(lilv_node_as_float(max), static_cast<float>(p.mMax));
      lilv_node_free(def);
      lilv_node_free(min);
      lilv_node_free(max);

      LilvNodes* units = lilv_port_get_value(plugin, port, unitPred);
      const std::string unit = units ? NodeText(lilv_nodes_get_first(units)) : "";
      lilv_nodes_free(units);
      if (p.ParamType() == IParam::kParamTypeDouble) {
        const std::string label = p.mLabel;
        // "ms" expects units#ms and "Hz" expects units#hz. Each other label falls through to
        // units#db, so a double parameter with a new kind of unit needs a case of its own here.
        const std::string want = label == "ms" ? "ms" : label == "Hz" ? "hz" : "db";
        EXPECT_EQ(unit, "http://lv2plug.in/ns/extensions/units#" + want);
        continue;
      }
      EXPECT_TRUE(lilv_port_has_property(plugin, port, integer));
      // Two texts with "On" as the second make a switch, which must be toggled and not an
      // enumeration. A two-way choice with another second text counts as an enumeration, like a
      // longer list.
      const bool isSwitch = p.EnumTextCount() == 2 && std::strcmp(p.EnumTextFor(1), "On") == 0;
      EXPECT_EQ(lilv_port_has_property(plugin, port, toggled), isSwitch);
      EXPECT_EQ(lilv_port_has_property(plugin, port, enumeration), !isSwitch);
      // One scale point per display text, with its value.
      LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
      ASSERT_NE(points, nullptr);
      EXPECT_EQ(static_cast<int>(lilv_scale_points_size(points)), p.EnumTextCount());
      // The value of a scale point is used as the index of the display text, so the order in which
      // lilv returns the points does not matter.
      LILV_FOREACH(scale_points, it, points) {
        const LilvScalePoint* sp = lilv_scale_points_get(points, it);
        const int value = static_cast<int>(lilv_node_as_float(lilv_scale_point_get_value(sp)));
        EXPECT_STREQ(lilv_node_as_string(lilv_scale_point_get_label(sp)), p.EnumTextFor(value));
      }
      lilv_scale_points_free(points);
    }
  }
  for (LilvNode* n : {unitPred, enumeration, toggled, integer})
    lilv_node_free(n);
}

// What hosts look for: the bypass and latency designations, the side chain marked both
// ways, the UI's required features and extension data.
TEST(Lv2Description, HostsFindBypassLatencySideChainAndTheEmbeddableEditor) {
  LilvWorld* w = World();
  LilvNode* enabled = lilv_new_uri(w, LV2_CORE__enabled);
  LilvNode* latency = lilv_new_uri(w, LV2_CORE__latency);
  LilvNode* sideChain = lilv_new_uri(w, LV2_CORE_PREFIX "isSideChain");
  LilvNode* group = lilv_new_uri(w, "http://lv2plug.in/ns/ext/port-groups#group");
  LilvNode* sideChainOf = lilv_new_uri(w, "http://lv2plug.in/ns/ext/port-groups#sideChainOf");
  for (const bool stereo : {false, true}) {
    const LilvPlugin* plugin = Plugin(stereo);
    const lv2ports::AudioLayout layout = velomark_lv2::Audio(stereo ? 2 : 1);
    // The null port class lets a port of any class match the designation.
    const LilvPort* bypass = lilv_plugin_get_port_by_designation(plugin, nullptr, enabled);
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(lilv_port_get_index(plugin, bypass), velomark_lv2::kEnabled);
    EXPECT_TRUE(lilv_plugin_has_latency(plugin));
    EXPECT_EQ(lilv_plugin_get_latency_port_index(plugin), velomark_lv2::kLatency);
    const LilvPort* sc = lilv_plugin_get_port_by_index(plugin, layout.SideChain());
    EXPECT_TRUE(lilv_port_has_property(plugin, sc, sideChain));
    LilvNodes* groups = lilv_port_get_value(plugin, sc, group);
    ASSERT_NE(groups, nullptr);
    // The second marking takes two steps: the port names its group, then the group itself must be
    // the subject of a sideChainOf statement. What that statement points to is not compared.
    LilvNodes* mains = lilv_world_find_nodes(w, lilv_nodes_get_first(groups), sideChainOf, nullptr);
    EXPECT_NE(mains, nullptr) << "the side chain's group is not marked pg:sideChainOf";
    lilv_nodes_free(mains);
    lilv_nodes_free(groups);

    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    ASSERT_EQ(lilv_uis_size(uis), 1u);
    const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
    LilvNode* x11 = lilv_new_uri(w, LV2_UI__X11UI);
    EXPECT_TRUE(lilv_ui_is_a(ui, x11));
    lilv_node_free(x11);
    // The URI belongs to the UI, which belongs to uis; that is why uis is freed last in the loop.
    const LilvNode* uiUri = lilv_ui_get_uri(ui);
    std::set<std::string> required, extensions;
    LilvNode* req = lilv_new_uri(w, LV2_CORE__requiredFeature);
    LilvNode* ext = lilv_new_uri(w, LV2_CORE__extensionData);
    LilvNodes* r = lilv_world_find_nodes(w, uiUri, req, nullptr);
    LILV_FOREACH(nodes, it, r) required.insert(NodeText(lilv_nodes_get(r, it)));
    LilvNodes* e = lilv_world_find_nodes(w, uiUri, ext, nullptr);
    LILV_FOREACH(nodes, it, e) extensions.insert(NodeText(lilv_nodes_get(e, it)));
    lilv_nodes_free(r);
    lilv_nodes_free(e);
    lilv_node_free(req);
    lilv_node_free(ext);
    // The idle interface is expected in both sets: as a feature the host has to offer, and as
    // extension data through which the host gets the function to call.
    EXPECT_TRUE(required.count(LV2_UI__idleInterface));
    EXPECT_TRUE(required.count(LV2_UI__parent));
    EXPECT_TRUE(required.count("http://lv2plug.in/ns/ext/instance-access"));
    EXPECT_TRUE(extensions.count(LV2_UI__idleInterface));
    lilv_uis_free(uis);
  }
  for (LilvNode* n : {enabled, latency, sideChain, group, sideChainOf})
    lilv_node_free(n);
}

// The 13 factory presets, listed for both types; they set only the preset members, so
// loading one keeps the target level, output gain and modes, as the editor's menu does.
TEST(Lv2Description, FactoryPresetsAreListedAndHoldOnlyPresetMembers) {
  LilvWorld* w = World();
  LilvNode* presetClass = lilv_new_uri(w, LV2_PRESETS__Preset);
  LilvNode* label = lilv_new_uri(w, LILV_NS_RDFS "label");
  for (const bool stereo : {false, true}) {
    LilvNodes* presets = lilv_plugin_get_related(Plugin(stereo), presetClass);
    ASSERT_NE(presets, nullptr);
    EXPECT_EQ(lilv_nodes_size(presets), 13u);
    // Being a set, it drops repeated labels, so the final size of 13 also proves that no two
    // presets share a name.
    std::set<std::string> labels;
    UridMap map;
    LILV_FOREACH(nodes, it, presets) {
      const LilvNode* preset = lilv_nodes_get(presets, it);
      // Reads the files the preset points to with rdfs:seeAlso, which may hold its label and port
      // values. It has to come before the label query and the state is built.
      lilv_world_load_resource(w, preset);
      LilvNodes* labelNodes = lilv_world_find_nodes(w, preset, label, nullptr);
      ASSERT_NE(labelNodes, nullptr);
      labels.insert(lilv_node_as_string(lilv_nodes_get_first(labelNodes)));
      lilv_nodes_free(labelNodes);
      // Builds a state from the preset's description without an instance of the plug-in; the map
      // turns URIs into the numbers that the state uses for types.
      LilvState* state = lilv_state_new_from_world(w, map.Feature(), preset);
      ASSERT_NE(state, nullptr);
      std::set<std::string> symbols;
      // lilv calls back once per stored port value. The lambda captures nothing, so that it
      // converts to a C function pointer, and reaches the set through the data pointer. Only the
      // symbols are kept, not the values.
      lilv_state_emit_port_values(
          state,
          [](const char* symbol, void* data, const void*, uint32_t, uint32_t) {
            static_cast<std::set<std::string>*>(data)->insert(symbol);
          },
          &symbols);
      lilv_state_free(state);
      std::set<std::string> members;
      for (int i = 0; i < kNumParams; ++i)
        if (IsPresetMember(i))
          members.insert(kParamTable[i].symbol);
      // Comparing whole sets catches both a preset member that is missing and a port that the
      // preset should leave alone.
      EXPECT_EQ(symbols, members);
    }
    EXPECT_EQ(labels.size(), 13u);
    lilv_nodes_free(presets);
  }
  lilv_node_free(presetClass);
  lilv_node_free(label);
}

} // namespace
