// The 3D models page's reading of `library_list`, its groups and its search.

export interface LibraryModel {
  id: string;
  name: string;
  detail: string;
  parts: string[];
}

export type GroupKey = 'body' | 'life' | 'space' | 'science' | 'machines' | 'vehicles' | 'home' | 'tech' | 'places' | 'parts' | 'more';

export interface GroupInfo {
  key: GroupKey;
  title: string;
  ids: readonly string[];
}

export const GROUPS: readonly GroupInfo[] = [
  { key: 'body', title: 'Body', ids: ['heart', 'brain', 'kidney', 'skull', 'skeleton', 'stomach', 'hand_bones', 'spine', 'bronchial_tree', 'ear', 'neuron'] },
  {
    key: 'life',
    title: 'Life',
    ids: ['plant_cell', 'dna', 'virus', 'bacterium', 'chromosome', 'flower', 'tree', 'mushroom', 'butterfly', 'shark', 'elephant', 'dinosaur', 'coral_reef'],
  },
  { key: 'space', title: 'Space and Earth', ids: ['solar_system', 'earth_layers', 'rocket', 'satellite', 'space_station', 'telescope', 'mars_rover'] },
  { key: 'science', title: 'Science', ids: ['atom', 'crystal_lattice', 'water_molecule'] },
  {
    key: 'machines',
    title: 'Machines',
    ids: [
      'car_engine', 'jet_engine', 'electric_motor', 'generator', 'transformer', 'gearbox', 'differential', 'steam_engine', 'turbine_steam',
      'nuclear_reactor', 'thermal_plant', 'robot_arm', 'humanoid_robot', 'crane', 'excavator', 'hydraulic_press', 'pump',
    ],
  },
  { key: 'vehicles', title: 'Vehicles', ids: ['car', 'ev_drivetrain', 'bicycle', 'scooter', 'auto_rickshaw', 'train', 'airplane', 'helicopter', 'drone', 'ship'] },
  {
    key: 'home',
    title: 'Home',
    ids: ['air_conditioner', 'washing_machine', 'pressure_cooker', 'ceiling_fan', 'mixer_grinder', 'microwave', 'gas_stove', 'bulb', 'sewing_machine', 'water_tank', 'chai_cup', 'umbrella'],
  },
  { key: 'tech', title: 'Tech', ids: ['cpu_chip', 'laptop', 'router', 'keyboard_switch', 'speaker', 'circuit_board'] },
  { key: 'places', title: 'Places', ids: ['taj_mahal', 'stadium', 'bridge_suspension', 'bridge_truss', 'traffic_signal', 'cricket', 'tabla'] },
  { key: 'parts', title: 'Small parts', ids: [] },
  { key: 'more', title: 'More', ids: [] },
];

export function groupOf(id: string): GroupKey {
  for (const group of GROUPS) if (group.ids.includes(id)) return group.key;
  return id.startsWith('part_') ? 'parts' : 'more';
}

// The models the answer holds; anything not shaped like one is left out.
export function readModels(value: unknown): LibraryModel[] {
  if (!Array.isArray(value)) return [];
  const models: LibraryModel[] = [];
  for (const item of value) {
    if (!item || typeof item !== 'object') continue;
    const { id, name, detail, parts } = item as Record<string, unknown>;
    if (typeof id !== 'string' || !id || typeof name !== 'string') continue;
    models.push({
      id,
      name,
      detail: typeof detail === 'string' ? detail : '',
      parts: Array.isArray(parts) ? parts.filter((p): p is string => typeof p === 'string') : [],
    });
  }
  return models;
}

export function matchesSearch(model: LibraryModel, search: string): boolean {
  const text = search.trim();
  if (!text) return true;
  const lower = text.toLowerCase();
  if (model.name.toLowerCase().includes(lower) || model.detail.toLowerCase().includes(lower)) return true;
  return model.parts.some((part) => part.replaceAll('_', ' ').toLowerCase().includes(lower));
}

export interface ShownGroup {
  group: GroupInfo;
  models: LibraryModel[];
}

// The groups with matching models, in the table's order, each model at its place in its group
// (models the table does not name come last, in the library's order).
export function shownGroups(models: readonly LibraryModel[], search: string, only: GroupKey | null): ShownGroup[] {
  const shown: ShownGroup[] = [];
  for (const group of GROUPS) {
    if (only && group.key !== only) continue;
    const inGroup = models.filter((model) => groupOf(model.id) === group.key && matchesSearch(model, search));
    if (!inGroup.length) continue;
    const place = (id: string) => {
      const at = group.ids.indexOf(id);
      return at < 0 ? group.ids.length : at;
    };
    inGroup.sort((a, b) => place(a.id) - place(b.id));
    shown.push({ group, models: inGroup });
  }
  return shown;
}

// The count beside the title: the models shown, so a search that finds none says so.
export function countLine(shown: readonly ShownGroup[]): string {
  return `${shown.reduce((sum, group) => sum + group.models.length, 0)} models`;
}

// The order in which the pictures are made: the cards shown now first, then the rest of the
// library in the order it is shown whole, so that what the person sees comes first.
export function pictureOrder(models: readonly LibraryModel[], shown: readonly ShownGroup[]): string[] {
  const ids = (groups: readonly ShownGroup[]) => groups.flatMap(({ models: inGroup }) => inGroup.map((model) => model.id));
  const first = ids(shown);
  const seen = new Set(first);
  return [...first, ...ids(shownGroups(models, '', null)).filter((id) => !seen.has(id))];
}

// The group buttons after "All": the groups that have models.
export function groupsWithModels(models: readonly LibraryModel[]): GroupInfo[] {
  const present = new Set(models.map((model) => groupOf(model.id)));
  return GROUPS.filter((group) => present.has(group.key));
}

export function partsLabel(count: number): string {
  return `${count} parts`;
}

// The card's second line: the detail, else the number of parts.
export function cardLine(model: LibraryModel): string {
  return model.detail || partsLabel(model.parts.length);
}

export function emptyText(searching: boolean): string {
  return searching ? 'No model matches that.' : 'The model library is missing from this copy of tidewick.';
}
