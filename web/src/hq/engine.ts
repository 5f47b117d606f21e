// The 3D engine of the stage page: the `tw` scene interface that scene scripts are written
// against, the 3D card that draws the scene, and `window.twhq`, the calls the app makes.
// The interface is described in ENGINE.md beside this file.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { boxOverMotion } from './frame';
import { makeKit, type PackKit } from './kit';
import { ease, errorText, isView, lerp, modelIdsIn, viewDirection, type View } from './words';

type Native = { postMessage(message: unknown): void };
type PackBuilder = (three: typeof THREE, tw: unknown, kit: PackKit) => THREE.Object3D;

declare global {
  interface Window {
    __twhqNative?: Native;
    __hqLog?: unknown[];
    twhq?: Record<string, (...args: unknown[]) => unknown>;
    twhqPack?: (id: string, build: PackBuilder) => void;
  }
}

const log: unknown[] = [];
window.__hqLog = log;
function post(message: Record<string, unknown>): void {
  if (log.length < 200) log.push(message);
  try {
    window.__twhqNative?.postMessage(message);
  } catch {
    // the page keeps drawing without the app
  }
}

let problemsSent = 0;
function problem(text: string): void {
  if (problemsSent++ < 40) post({ type: 'problem', message: text.slice(0, 300) });
}
window.addEventListener('error', (event) => problem(String(event.message || 'script error')));

// --- Packs: ready-made models, each a script that registers a builder ---

const packs = new Map<string, PackBuilder>();
const loading = new Map<string, Promise<void>>();
window.twhqPack = (id, build) => {
  if (typeof id === 'string' && typeof build === 'function') packs.set(id, build);
};
let stillLoading = 0;
function loadPack(id: string): void {
  if (packs.has(id) || loading.has(id)) return;
  stillLoading++;
  const done = new Promise<void>((resolve) => {
    const script = document.createElement('script');
    script.src = `packs/${id}.js`;
    script.onload = script.onerror = () => {
      stillLoading--;
      resolve();
    };
    document.head.appendChild(script);
  });
  loading.set(id, done);
}

// --- Materials ---

const LOOKS = ['clay', 'plastic', 'metal', 'glass', 'glow', 'skin', 'wire'] as const;
type Look = (typeof LOOKS)[number];
type MatOptions = { color?: THREE.ColorRepresentation; opacity?: number };

function makeMaterial(look: Look, options: MatOptions): THREE.Material {
  const color = new THREE.Color(options.color ?? '#c8c8cc');
  const opacity = typeof options.opacity === 'number' ? Math.min(1, Math.max(0, options.opacity)) : 1;
  const base = { color, transparent: opacity < 1, opacity };
  switch (look) {
    case 'plastic':
      return new THREE.MeshStandardMaterial({ ...base, roughness: 0.35, metalness: 0 });
    case 'metal':
      // Without an environment to reflect, a fully metallic surface reads as black.
      return new THREE.MeshStandardMaterial({ ...base, roughness: 0.35, metalness: 0.5 });
    case 'glass':
      return new THREE.MeshPhysicalMaterial({
        ...base,
        roughness: 0.05,
        metalness: 0,
        transparent: true,
        opacity: Math.min(opacity, 0.35),
        depthWrite: false,
      });
    case 'glow':
      return new THREE.MeshStandardMaterial({ ...base, emissive: color, emissiveIntensity: 0.9 });
    case 'skin':
      return new THREE.MeshStandardMaterial({ ...base, roughness: 0.6, metalness: 0 });
    case 'wire':
      return new THREE.MeshBasicMaterial({ ...base, wireframe: true });
    default:
      return new THREE.MeshStandardMaterial({ ...base, roughness: 0.9, metalness: 0 });
  }
}

// Faded copies of each material, in a few levels, made when first needed.
const FADE_LEVELS = 6;
const DIM = 0.14;
const fadedCopies = new WeakMap<THREE.Material, THREE.Material[]>();
function faded(material: THREE.Material, level: number): THREE.Material {
  if (level <= 0) return material;
  let copies = fadedCopies.get(material);
  if (!copies) fadedCopies.set(material, (copies = []));
  if (!copies[level]) {
    const copy = material.clone();
    copy.transparent = true;
    copy.opacity = material.opacity * (1 - ((1 - DIM) * level) / FADE_LEVELS);
    copy.depthWrite = false;
    copies[level] = copy;
  }
  return copies[level];
}

// --- The scene being built ---

type Part = {
  id: string;
  object: THREE.Object3D;
  label: string;
  color?: string;
  parent?: string;
  shownAtStart: boolean;
};

type StepSpec = {
  title: string;
  caption: string;
  focus: string[];
  labels: string[];
  show: string[];
  hide: string[];
  xray: string[];
  view?: View;
  zoom: number;
  duration: number;
  enter?: () => void;
  update?: (t: number) => void;
};

type Flow = { points: THREE.Points; curve: THREE.Curve<THREE.Vector3>; count: number };

class Scene {
  title = '';
  root = new THREE.Group();
  parts = new Map<string, Part>();
  steps: StepSpec[] = [];
  animations: ((time: number, dt: number) => void)[] = [];
  flows: Flow[] = [];
  notes: string[] = [];
  materials = new Map<string, THREE.Material>();

  note(text: string): void {
    if (this.notes.length < 12 && !this.notes.includes(text)) this.notes.push(text);
  }
  ids(value: unknown, step: number, key: string): string[] {
    if (value === undefined) return [];
    const list = Array.isArray(value) ? value : [value];
    return list.filter((id): id is string => {
      if (typeof id === 'string' && this.parts.has(id)) return true;
      this.note(`step ${step + 1}: ${key} names no part called ${JSON.stringify(id)}`);
      return false;
    });
  }
}

function asPoint(scene: Scene, value: unknown): THREE.Vector3 {
  if (value instanceof THREE.Vector3) return value.clone();
  if (Array.isArray(value)) return new THREE.Vector3(Number(value[0]) || 0, Number(value[1]) || 0, Number(value[2]) || 0);
  if (typeof value === 'string') return centerOf(partOf(scene, value).object);
  throw new TypeError('a point is [x, y, z], a THREE.Vector3 or a part id');
}

function partOf(scene: Scene, id: unknown): Part {
  const part = typeof id === 'string' ? scene.parts.get(id) : undefined;
  if (!part) throw new Error(`There is no part called ${JSON.stringify(id)}.`);
  return part;
}

function centerOf(object: THREE.Object3D): THREE.Vector3 {
  object.updateWorldMatrix(true, true);
  const box = new THREE.Box3().setFromObject(object);
  return box.isEmpty() ? object.getWorldPosition(new THREE.Vector3()) : box.getCenter(new THREE.Vector3());
}

// The `tw` interface handed to a scene script.
function sceneInterface(scene: Scene) {
  const tw = {
    title(text: unknown) {
      scene.title = String(text ?? '').slice(0, 160);
    },
    mat(look: unknown = 'clay', options: MatOptions = {}) {
      const name = (LOOKS as readonly string[]).includes(String(look)) ? (look as Look) : 'clay';
      const key = `${name}|${String(options.color ?? '')}|${String(options.opacity ?? '')}`;
      let material = scene.materials.get(key);
      if (!material) scene.materials.set(key, (material = makeMaterial(name, options)));
      return material;
    },
    part(id: unknown, object: unknown, options: { label?: unknown; color?: unknown; shown?: unknown; parent?: unknown } = {}) {
      if (typeof id !== 'string' || !id) throw new TypeError('tw.part needs an id text');
      if (!(object instanceof THREE.Object3D)) throw new TypeError(`tw.part('${id}') needs a THREE object`);
      const parent = typeof options.parent === 'string' ? partOf(scene, options.parent) : undefined;
      if (!object.parent) (parent ? parent.object : scene.root).add(object);
      const shown = options.shown !== false;
      object.visible = shown;
      scene.parts.set(id, {
        id,
        object,
        label: typeof options.label === 'string' ? options.label : id,
        color: typeof options.color === 'string' ? options.color : undefined,
        parent: parent?.id,
        shownAtStart: shown,
      });
      return object;
    },
    model(id: unknown, options: { label?: unknown; at?: unknown; scale?: unknown } = {}) {
      const name = String(id ?? '').trim().toLowerCase();
      const build = packs.get(name);
      if (!build) throw new Error(`The ready-made model ${JSON.stringify(name)} is not available.`);
      const object = build(THREE, tw, makeKit(THREE));
      if (options.at !== undefined) object.position.copy(asPoint(scene, options.at));
      if (typeof options.scale === 'number') object.scale.setScalar(options.scale);
      tw.part(name, object, { label: options.label ?? name });
      object.traverse((child) => {
        if (child !== object && child.name && !scene.parts.has(child.name))
          scene.parts.set(child.name, {
            id: child.name,
            object: child,
            label: child.name.replace(/[_-]+/g, ' ').replace(/^./, (c) => c.toUpperCase()),
            parent: name,
            shownAtStart: child.visible,
          });
      });
      return object;
    },
    get(id: unknown) {
      return partOf(scene, id).object;
    },
    center(id: unknown) {
      return centerOf(partOf(scene, id).object);
    },
    lerp,
    flow(id: unknown, options: { from?: unknown; to?: unknown; points?: unknown; color?: unknown; label?: unknown; shown?: unknown } = {}) {
      let path: THREE.Vector3[];
      if (Array.isArray(options.points) && options.points.length >= 2)
        path = options.points.map((p) => asPoint(scene, p));
      else if (options.from !== undefined && options.to !== undefined)
        path = [asPoint(scene, options.from), asPoint(scene, options.to)];
      else throw new TypeError('tw.flow needs points, or from and to');
      const curve = path.length === 2 ? new THREE.LineCurve3(path[0], path[1]) : new THREE.CatmullRomCurve3(path);
      const count = Math.max(12, Math.min(160, Math.round(curve.getLength() * 8)));
      const geometry = new THREE.BufferGeometry();
      geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(count * 3), 3));
      const points = new THREE.Points(
        geometry,
        new THREE.PointsMaterial({ color: new THREE.Color((options.color as THREE.ColorRepresentation) ?? '#6cb2ff'), size: 0.12 }),
      );
      points.frustumCulled = false;
      scene.flows.push({ points, curve, count });
      return tw.part(String(id), points, { label: options.label, shown: options.shown });
    },
    step(options: Record<string, unknown> = {}) {
      const index = scene.steps.length;
      scene.steps.push({
        title: String(options.title ?? '').slice(0, 120),
        caption: String(options.caption ?? '').slice(0, 400),
        focus: scene.ids(options.focus, index, 'focus'),
        labels: scene.ids(options.labels, index, 'labels'),
        show: scene.ids(options.show, index, 'show'),
        hide: scene.ids(options.hide, index, 'hide'),
        xray: scene.ids(options.xray, index, 'xray'),
        view: isView(options.view) ? options.view : undefined,
        zoom: typeof options.zoom === 'number' && options.zoom > 0 ? options.zoom : 1,
        duration: typeof options.duration === 'number' && options.duration > 0 ? Math.min(options.duration, 30) : 0,
        enter: typeof options.enter === 'function' ? (options.enter as () => void) : undefined,
        update: typeof options.update === 'function' ? (options.update as (t: number) => void) : undefined,
      });
    },
    animate(callback: unknown) {
      if (typeof callback === 'function') scene.animations.push(callback as (time: number, dt: number) => void);
    },
  };
  return tw;
}

// --- The page: the 3D card, its renderer, camera, labels ---

const stageElement = document.getElementById('stage') ?? document.body;
const style = document.createElement('style');
style.textContent = `
.twq{position:absolute;inset:0;pointer-events:none;font:500 13px/1.2 system-ui,sans-serif}
.twq .tw-back{position:absolute;border-radius:16px;background:#161618;overflow:hidden;
  box-shadow:0 10px 40px rgba(0,0,0,.45);border:1px solid rgba(255,255,255,.09);pointer-events:auto;
  opacity:0;transition:opacity .25s ease}
.twq.on .tw-back{opacity:1}
.twq .tw-back canvas{display:block;width:100%;height:100%;cursor:grab}
.twq .tw-back canvas:active{cursor:grabbing}
.twq-ann{position:absolute;left:0;top:0;width:100%;height:100%;overflow:visible;pointer-events:none}
.twq-ann line{stroke:rgba(242,242,244,.7);stroke-width:1}
.twq-ann circle{fill:#F2F2F4}
.twq-lab{position:absolute;padding:4px 9px;border-radius:7px;background:rgba(30,30,33,.92);
  color:#F2F2F4;border:1px solid rgba(255,255,255,.16);white-space:nowrap;pointer-events:none;
  transition:opacity .3s ease}
html.tw-clear .twq .tw-back{background:transparent;box-shadow:none;border-color:transparent}
`;
document.head.appendChild(style);

const layer = document.createElement('div');
layer.className = 'twq';
const back = document.createElement('div');
back.className = 'tw-back';
layer.appendChild(back);
stageElement.appendChild(layer);
const SVG = 'http://www.w3.org/2000/svg';
const annotations = document.createElementNS(SVG, 'svg');
annotations.setAttribute('class', 'twq-ann');

let renderer: THREE.WebGLRenderer | null = null;
let glFailure = '';
try {
  renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(Math.min(2, window.devicePixelRatio || 1));
  renderer.setClearColor(0x000000, 0);
  back.appendChild(renderer.domElement);
} catch (error) {
  glFailure = `This computer cannot draw 3D here (${errorText(error, 0)}).`;
}
back.appendChild(annotations);

const camera = new THREE.PerspectiveCamera(40, 1, 0.05, 500);
camera.position.set(8, 6, 8);
const world = new THREE.Scene();
world.add(new THREE.HemisphereLight(0xffffff, 0x404050, 2.2));
world.add(new THREE.AmbientLight(0xffffff, 0.4));
const key = new THREE.DirectionalLight(0xffffff, 2.6);
key.position.set(6, 10, 8);
world.add(key);
const fill = new THREE.DirectionalLight(0xb8c8ff, 0.7);
fill.position.set(-8, 2, -6);
world.add(fill);

const controls = renderer ? new OrbitControls(camera, renderer.domElement) : null;
if (controls) {
  controls.enableDamping = true;
  controls.dampingFactor = 0.12;
  controls.enablePan = false;
  controls.addEventListener('start', () => {
    tween = null;
    wake();
  });
  controls.addEventListener('change', () => wake());
}

let cardRect = { x: 0, y: 0, w: 0, h: 0 };
// A hidden window has no size of its own: pictures made while it is hidden give the card's.
let fixedCard: { w: number; h: number } | null = null;
function placeCard(): void {
  const w = fixedCard ? fixedCard.w : Math.max(0, Math.min(window.innerWidth - 48, 1000));
  const h = fixedCard ? fixedCard.h : Math.max(0, Math.min(window.innerHeight - 48, 720));
  const x = fixedCard ? 0 : Math.round((window.innerWidth - w) / 2);
  const y = fixedCard ? 0 : Math.round((window.innerHeight - h) / 2);
  Object.assign(back.style, { left: `${x}px`, top: `${y}px`, width: `${w}px`, height: `${h}px` });
  if (renderer && w > 0 && h > 0) {
    renderer.setSize(w, h, false);
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
    // Resizing empties the drawing buffer: draw again at once, not on the next frame.
    renderer.render(world, camera);
  }
  if (x !== cardRect.x || y !== cardRect.y || w !== cardRect.w || h !== cardRect.h) {
    cardRect = { x, y, w, h };
    post({ type: 'card', x, y, w, h });
  }
  wake();
}
window.addEventListener('resize', placeCard);

// --- Showing a scene: steps, fades, labels, camera ---

let scene: Scene | null = null;
let index = -1;
let built = false;
type Tween = { from: THREE.Vector3; to: THREE.Vector3; fromTarget: THREE.Vector3; toTarget: THREE.Vector3; start: number; length: number };
let tween: Tween | null = null;
let stepStart = 0;
let fadeStart = 0;
const fadeFrom = new Map<THREE.Mesh, number>();
const fadeTo = new Map<THREE.Mesh, number>();
const labelElements = new Map<string, { box: HTMLDivElement; line: SVGLineElement; dot: SVGCircleElement }>();

function partMeshes(object: THREE.Object3D, visit: (mesh: THREE.Mesh) => void): void {
  object.traverse((child) => {
    const mesh = child as THREE.Mesh;
    if (mesh.isMesh || (child as THREE.Points).isPoints) visit(mesh);
  });
}

function snapshot(): void {
  if (!scene) return;
  post({
    type: 'snapshot',
    title: scene.title,
    index,
    streaming: false,
    steps: scene.steps.map((s) => ({ title: s.title, caption: s.caption })),
  });
}

function runSafely(what: string, work: () => void): void {
  try {
    work();
  } catch (error) {
    problem(`${what}: ${errorText(error, lineOffset)}`);
  }
}

// Applies a step's lasting changes at once (show, hide, enter, the end of its motion).
function settleStep(step: StepSpec): void {
  if (!scene) return;
  for (const id of step.show) scene.parts.get(id)!.object.visible = true;
  for (const id of step.hide) scene.parts.get(id)!.object.visible = false;
  if (step.enter) runSafely('a step', step.enter);
  if (step.update) runSafely('a step', () => step.update!(1));
}

function frameOf(step: StepSpec): THREE.Sphere {
  const objects = step.focus.length && scene ? step.focus.map((id) => scene!.parts.get(id)!.object) : [scene?.root ?? world];
  const box = boxOverMotion(objects, step.update && step.duration ? step.update : undefined);
  if (box.isEmpty()) return new THREE.Sphere(new THREE.Vector3(), 3);
  const sphere = box.getBoundingSphere(new THREE.Sphere());
  sphere.radius = Math.max(sphere.radius, 0.3);
  return sphere;
}

function moveCamera(step: StepSpec, at: number): void {
  const frame = frameOf(step);
  const direction = step.view
    ? viewDirection(step.view)
    : camera.position.clone().sub(controls?.target ?? new THREE.Vector3()).normalize();
  const fov = THREE.MathUtils.degToRad(camera.fov);
  const fit = Math.min(1, camera.aspect);
  const distance = (frame.radius / Math.sin(fov / 2) / fit) * 1.15 / step.zoom;
  tween = {
    from: camera.position.clone(),
    to: frame.center.clone().add(direction.multiplyScalar(distance)),
    fromTarget: (controls?.target ?? new THREE.Vector3()).clone(),
    toTarget: frame.center.clone(),
    start: at,
    length: 900,
  };
}

function setFades(step: StepSpec, at: number): void {
  if (!scene) return;
  const focus = step.focus.map((id) => scene!.parts.get(id)!.object);
  const xray = new Set(step.xray.map((id) => scene!.parts.get(id)!.object));
  const within = (mesh: THREE.Object3D, set: Iterable<THREE.Object3D>) => {
    for (const object of set) {
      let o: THREE.Object3D | null = mesh;
      for (; o; o = o.parent) if (o === object) return true;
    }
    return false;
  };
  fadeFrom.clear();
  fadeTo.clear();
  partMeshes(scene.root, (mesh) => {
    const level = (mesh.userData.twLevel as number | undefined) ?? 0;
    let target = 0;
    if (xray.size && within(mesh, xray)) target = FADE_LEVELS - 2;
    else if (focus.length && !within(mesh, focus)) target = FADE_LEVELS;
    if (target !== level) {
      fadeFrom.set(mesh, level);
      fadeTo.set(mesh, target);
    }
  });
  fadeStart = at;
}

function setLevel(mesh: THREE.Mesh, level: number): void {
  if (mesh.userData.twBase === undefined) mesh.userData.twBase = mesh.material;
  mesh.userData.twLevel = level;
  const base = mesh.userData.twBase as THREE.Material | THREE.Material[];
  mesh.material = Array.isArray(base) ? base.map((m) => faded(m, level)) : faded(base, level);
}

function showLabels(step: StepSpec): void {
  const wanted = new Set(step.labels);
  for (const [id, element] of labelElements) {
    if (!wanted.has(id)) {
      element.box.remove();
      element.line.remove();
      element.dot.remove();
      labelElements.delete(id);
    }
  }
  for (const id of wanted) {
    if (labelElements.has(id) || !scene) continue;
    const box = document.createElement('div');
    box.className = 'twq-lab';
    const part = scene.parts.get(id)!;
    box.textContent = part.label;
    if (part.color) box.style.borderLeft = `3px solid ${part.color}`;
    back.appendChild(box);
    const line = document.createElementNS(SVG, 'line');
    const dot = document.createElementNS(SVG, 'circle');
    dot.setAttribute('r', '3');
    annotations.append(line, dot);
    labelElements.set(id, { box, line, dot });
  }
}

function placeLabels(): void {
  if (!scene || !labelElements.size) return;
  const { w, h } = cardRect;
  const placed: { x: number; y: number; w: number; h: number }[] = [];
  for (const [id, element] of labelElements) {
    const object = scene.parts.get(id)!.object;
    const p = centerOf(object).project(camera);
    const visible = object.visible && p.z < 1;
    const ax = ((p.x + 1) / 2) * w;
    const ay = ((1 - p.y) / 2) * h;
    const bw = element.box.offsetWidth;
    const bh = element.box.offsetHeight;
    const side = ax < w / 2 ? -1 : 1;
    let lx = Math.min(w - bw - 8, Math.max(8, ax + side * 70 - (side < 0 ? bw : 0)));
    let ly = Math.min(h - bh - 8, Math.max(8, ay - 40 - bh / 2));
    for (const other of placed) {
      if (lx < other.x + other.w && lx + bw > other.x && ly < other.y + other.h && ly + bh > other.y)
        ly = Math.min(h - bh - 8, other.y + other.h + 6);
    }
    placed.push({ x: lx, y: ly, w: bw, h: bh });
    lx = Math.round(lx);
    ly = Math.round(ly);
    element.box.style.left = `${lx}px`;
    element.box.style.top = `${ly}px`;
    element.box.style.opacity = visible ? '1' : '0';
    const ex = side < 0 ? lx + bw : lx;
    element.line.setAttribute('x1', String(ax));
    element.line.setAttribute('y1', String(ay));
    element.line.setAttribute('x2', String(ex));
    element.line.setAttribute('y2', String(ly + bh / 2));
    element.dot.setAttribute('cx', String(ax));
    element.dot.setAttribute('cy', String(ay));
    element.line.style.opacity = element.dot.style.opacity = visible ? '1' : '0';
  }
}

function goTo(target: number): void {
  if (!scene || !scene.steps.length) return;
  const next = Math.max(0, Math.min(scene.steps.length - 1, Math.trunc(target)));
  const now = performance.now();
  // Steps keep what the steps before them did: replay them at once, then play this one.
  for (const part of scene.parts.values()) part.object.visible = part.shownAtStart;
  for (let k = 0; k < next; k++) settleStep(scene.steps[k]);
  const step = scene.steps[next];
  for (const id of step.show) scene.parts.get(id)!.object.visible = true;
  for (const id of step.hide) scene.parts.get(id)!.object.visible = false;
  if (step.enter) runSafely('a step', step.enter);
  if (step.update) runSafely('a step', () => step.update!(step.duration ? 0 : 1));
  index = next;
  stepStart = now;
  moveCamera(step, now);
  setFades(step, now);
  showLabels(step);
  snapshot();
  wake();
}

// three.js keeps what a scene gave the GPU (buffers, textures, programs' uniforms) until each
// piece is disposed, removed from the world or not: without this every scene built stays in the
// stage's memory. A piece used again is simply sent to the GPU again.
function disposeTree(root: THREE.Object3D): void {
  root.traverse((object) => {
    const drawn = object as Partial<THREE.Mesh>;
    drawn.geometry?.dispose();
    const materials = Array.isArray(drawn.material) ? drawn.material : drawn.material ? [drawn.material] : [];
    for (const material of materials) {
      for (const value of Object.values(material)) if (value instanceof THREE.Texture) value.dispose();
      material.dispose();
    }
  });
}

function clearScene(): void {
  if (scene) {
    world.remove(scene.root);
    disposeTree(scene.root);
  }
  // The app forgets the card with its scene: the next scene reports it again, even unmoved.
  cardRect = { x: 0, y: 0, w: 0, h: 0 };
  scene = null;
  index = -1;
  built = false;
  tween = null;
  fadeFrom.clear();
  fadeTo.clear();
  showLabels({ labels: [] } as unknown as StepSpec);
  layer.classList.remove('on');
  wake();
}

// --- The frame loop: it sleeps while nothing moves ---

// Animation frames may stall in a click-through window that never takes the focus (the test
// desktop gives one or two a second), so a timer at about 30 frames a second stands in for them:
// whichever comes first draws the frame.
let frameAsked = false;
let frameTimer = 0;
let frameRequest = 0;
let last = performance.now();
function wake(): void {
  if (frameAsked) return;
  frameAsked = true;
  frameRequest = requestAnimationFrame(frame);
  frameTimer = window.setTimeout(() => frame(performance.now()), 33);
}

function frame(now: number): void {
  if (!frameAsked) return;
  frameAsked = false;
  cancelAnimationFrame(frameRequest);
  clearTimeout(frameTimer);
  const dt = Math.min(0.1, Math.max(0, (now - last) / 1000));
  last = now;
  let moving = false;
  if (scene) {
    const step = scene.steps[index];
    if (step?.update && step.duration) {
      const t = Math.min(1, (now - stepStart) / (step.duration * 1000));
      runSafely('a step', () => step.update!(t));
      if (t < 1) moving = true;
    }
    if (scene.animations.length) {
      const time = now / 1000;
      scene.animations = scene.animations.filter((callback) => {
        try {
          callback(time, dt);
          return true;
        } catch (error) {
          problem(`tw.animate: ${errorText(error, lineOffset)}`);
          return false;
        }
      });
      moving = moving || scene.animations.length > 0;
    }
    for (const flow of scene.flows) {
      if (!flow.points.visible) continue;
      const positions = flow.points.geometry.getAttribute('position') as THREE.BufferAttribute;
      const shift = (now / 4000) % 1;
      const p = new THREE.Vector3();
      for (let i = 0; i < flow.count; i++) {
        flow.curve.getPointAt((i / flow.count + shift) % 1, p);
        positions.setXYZ(i, p.x, p.y, p.z);
      }
      positions.needsUpdate = true;
      moving = true;
    }
    if (fadeTo.size) {
      const t = ease((now - fadeStart) / 500);
      for (const [mesh, to] of fadeTo) setLevel(mesh, Math.round(lerp(fadeFrom.get(mesh) ?? 0, to, t)));
      if (t >= 1) fadeTo.clear();
      else moving = true;
    }
  }
  if (tween && controls) {
    const t = ease((now - tween.start) / tween.length);
    camera.position.lerpVectors(tween.from, tween.to, t);
    controls.target.lerpVectors(tween.fromTarget, tween.toTarget, t);
    if (t >= 1) tween = null;
    moving = true;
  }
  if (controls?.update()) moving = true;
  if (renderer) renderer.render(world, camera);
  placeLabels();
  if (moving) wake();
}

// --- The calls the app makes ---

// The line numbers JavaScriptCore gives for code inside `new Function` count the lines it adds.
const lineOffset = (() => {
  try {
    new Function('tw', 'THREE', '"use strict";\nthrow new Error("x");')();
  } catch (error) {
    const line = (error as { line?: unknown }).line;
    if (typeof line === 'number') return line - 1;
  }
  return 0;
})();

window.twhq = {
  prepare(code: unknown) {
    for (const id of modelIdsIn(String(code ?? ''))) loadPack(id);
    return stillLoading;
  },
  prepared() {
    return stillLoading === 0;
  },
  run(code: unknown) {
    clearScene();
    const next = new Scene();
    const result = (ok: boolean, error: string) =>
      JSON.stringify(
        ok
          ? {
              ok: true,
              title: next.title,
              steps: next.steps.map((s) => ({ title: s.title, caption: s.caption })),
              parts: next.parts.size,
              error: '',
              notes: next.notes.slice(0, 12),
            }
          : { ok: false, title: '', steps: [], parts: 0, error },
      );
    if (!renderer) return result(false, glFailure);
    try {
      new Function('tw', 'THREE', `"use strict";\n${String(code ?? '')}`)(sceneInterface(next), THREE);
    } catch (error) {
      return result(false, errorText(error, lineOffset));
    }
    if (!next.steps.length) next.steps.push({ title: next.title, caption: '', focus: [], labels: [], show: [], hide: [], xray: [], zoom: 1, duration: 0, view: 'iso' });
    scene = next;
    world.add(next.root);
    built = true;
    placeCard();
    layer.classList.add('on');
    goTo(0);
    if (tween) {
      // The first view is taken at once, not flown to.
      camera.position.copy(tween.to);
      controls?.target.copy(tween.toTarget);
      tween = null;
    }
    // The first frame is drawn now, so a picture taken before the page's next frame has one.
    renderer.render(world, camera);
    placeLabels();
    post({ type: 'built', parts: next.parts.size, steps: next.steps.length });
    return result(true, '');
  },
  reset() {
    clearScene();
  },
  next() {
    if (scene) goTo(index + 1);
  },
  prev() {
    if (scene) goTo(index - 1);
  },
  goto(target: unknown) {
    if (scene && typeof target === 'number' && Number.isFinite(target)) goTo(target);
  },
  info() {
    return JSON.stringify({
      built,
      index,
      steps: scene?.steps.length ?? 0,
      parts: scene?.parts.size ?? 0,
      notes: scene?.notes ?? [],
      settled: !tween && fadeTo.size === 0,
      // What the GPU holds for the page: buffers and textures.
      gpu: renderer ? { geometries: renderer.info.memory.geometries, textures: renderer.info.memory.textures } : null,
    });
  },
  alive() {
    return 1;
  },
  size(w: unknown, h: unknown) {
    const whole = (v: unknown, most: number) => (typeof v === 'number' && Number.isFinite(v) && v >= 8 ? Math.min(most, Math.round(v)) : 0);
    const width = whole(w, 1000);
    const height = whole(h, 720);
    fixedCard = width && height ? { w: width, h: height } : null;
    placeCard();
  },
  clear(flag: unknown) {
    document.documentElement.classList.toggle('tw-clear', flag === true);
  },
};

placeCard();
post({ type: 'ready' });
