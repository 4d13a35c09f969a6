/*
 * Keeps a provider's settings per field beside the query's fields and derives defaults for fields
 * that have none. Declared fields keep theirs until the next declaration. A result field gets its
 * settings from the database on its first FindSettings, tagged with FieldsTaken(), so they lapse
 * once the query takes its fields again.
 */
#include "platform/datasnap/FieldSettings.h"

#include <algorithm>

#include "platform/text/Case.h"

namespace datasnap {

FieldSettings SettingsFromDatabase(const fb::FieldDef& f) {
  FieldSettings s;
  s.flags = 0;
  s.read_only = true;
  // A field with no base column, or a computed one, is read-only with no flags, so it is never
  // written and never used to locate rows.
  if (f.base_table.empty() || f.base_column.empty() || f.computed) return s;
  s.read_only = false;
  s.flags = pfInUpdate;
  if (f.type != fb::DataType::Blob && f.type != fb::DataType::TextBlob) s.flags |= pfInWhere;
  if (f.primary_key) s.flags |= pfInKey;
  s.auto_inc = f.identity;
  // E.g. a non-null identity primary key gets flags U|W|K (7), auto_inc true and required false.
  s.required = !f.nullable && !s.auto_inc;
  return s;
}

void ProviderQuery::DeclareFields(const std::vector<ProviderField>& fields) {
  std::vector<fb::FieldDef> defs;
  settings_.clear();
  for (const ProviderField& f : fields) {
    defs.push_back(f);
    settings_.push_back({f.name, f, true, 0});
  }
  FieldDefs() = std::move(defs);
}

const FieldSettings* ProviderQuery::Lookup(std::string_view name) const {
  for (const Entry& e : settings_)
    if ((e.declared || e.fields_taken == FieldsTaken()) && text::EqualsNoCase(e.name, name))
      return &e.settings;
  return nullptr;
}

FieldSettings* ProviderQuery::FindSettings(std::string_view name) {
  for (Entry& e : settings_)
    if (e.declared && text::EqualsNoCase(e.name, name)) return &e.settings;
  const fb::FieldDef* field = FindField(name);
  if (!field) return nullptr;
  // Settings of fields taken before the current ones are gone with them.
  std::erase_if(settings_,
                [&](const Entry& e) { return !e.declared && e.fields_taken != FieldsTaken(); });
  for (Entry& e : settings_)
    if (!e.declared && text::EqualsNoCase(e.name, name)) return &e.settings;
  settings_.push_back({field->name, SettingsFromDatabase(*field), false, FieldsTaken()});
  return &settings_.back().settings;
}

std::vector<ProviderField> ProviderQuery::ProviderFields() const {
  std::vector<ProviderField> out;
  out.reserve(Fields().size());
  // A field declared without settings has the defaults of a declaration.
  const bool declared = !FieldDefs().empty();
  for (const fb::FieldDef& f : Fields()) {
    const FieldSettings* s = Lookup(f.name);
    // The declaration defaults are flags U|W and no marks; a query with no declared fields falls
    // back to SettingsFromDatabase instead.
    out.push_back({f, s ? *s : declared ? FieldSettings{} : SettingsFromDatabase(f)});
  }
  return out;
}

}  // namespace datasnap
