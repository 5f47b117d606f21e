import * as THREE from 'three';
import { describe, expect, it } from 'vitest';
import { makeKit } from './kit';

const kit = () => makeKit(THREE);

function meshesIn(root: THREE.Object3D): THREE.Mesh[] {
  const out: THREE.Mesh[] = [];
  root.traverse((o) => {
    if ((o as THREE.Mesh).isMesh) out.push(o as THREE.Mesh);
  });
  return out;
}

// Every triangle's corners in world space, each triangle as one sorted string, the list sorted:
// what is drawn, whatever the meshes and indices it is drawn from.
function triangles(root: THREE.Object3D): string[] {
  root.updateMatrixWorld(true);
  const out: string[] = [];
  const p = new THREE.Vector3();
  for (const m of meshesIn(root)) {
    const position = m.geometry.attributes.position;
    const index = m.geometry.index;
    const count = index ? index.count : position.count;
    for (let i = 0; i < count; i += 3) {
      const corners = [0, 1, 2].map((k) => {
        p.fromBufferAttribute(position, index ? index.getX(i + k) : i + k).applyMatrix4(m.matrixWorld);
        return p.toArray().map((v) => v.toFixed(4)).join(',');
      });
      out.push(corners.sort().join(' '));
    }
  }
  return out.sort();
}

function namesIn(root: THREE.Object3D): string[] {
  const out: string[] = [];
  root.traverse((o) => {
    if (o.name) out.push(o.name);
  });
  return out.sort();
}

describe('kit.materials', () => {
  it('shares one material per setting and applies the default roughness', () => {
    const k = kit();
    const mat = k.materials(0.55);
    const a = mat('#ff0000');
    expect(mat('#ff0000', 0.55)).toBe(a);
    expect(a.roughness).toBe(0.55);
    expect(a.metalness).toBe(0);
    expect(mat('#ff0000', 0.3)).not.toBe(a);
    const clear = mat('#ff0000', 0.55, 0, { transparent: true, opacity: 0.4 });
    expect(clear).not.toBe(a);
    expect(clear.opacity).toBe(0.4);
    expect(kit().materials(0.55)('#ff0000')).not.toBe(a);
  });
});

describe('kit.add', () => {
  it('places and turns the mesh by numbers or by arrays', () => {
    const k = kit();
    const parent = new THREE.Group();
    const red = k.materials()('#ff0000');
    const byNumbers = k.add(parent, new THREE.BoxGeometry(), red, 1, 2, 3, 0.1, 0.2, 0.3);
    const byArrays = k.add(parent, new THREE.BoxGeometry(), red, [1, 2, 3], [0.1, 0.2, 0.3]);
    const plain = k.add(parent, new THREE.BoxGeometry(), red, [4, 5, 6]);
    expect(parent.children).toEqual([byNumbers, byArrays, plain]);
    for (const m of [byNumbers, byArrays]) {
      expect(m.position.toArray()).toEqual([1, 2, 3]);
      expect(m.rotation.toArray().slice(0, 3)).toEqual([0.1, 0.2, 0.3]);
    }
    expect(plain.position.toArray()).toEqual([4, 5, 6]);
    expect(plain.rotation.toArray().slice(0, 3)).toEqual([0, 0, 0]);
  });
});

describe('kit.rod, kit.bar and kit.sweep', () => {
  it('runs a rod and a bar from one point to the other', () => {
    const k = kit();
    const rod = k.rod([1, 0, 0], [1, 3, 4], 0.1, k.materials()('#ff0000'));
    rod.updateMatrixWorld(true);
    // The cylinder's own axis ends, at y = ±height/2, land on the two points.
    const ends = [2.5, -2.5].map((y) => new THREE.Vector3(0, y, 0).applyMatrix4(rod.matrixWorld).toArray());
    ends.flat().forEach((v, i) => expect(v).toBeCloseTo([1, 3, 4, 1, 0, 0][i], 6));
    const bar = k.bar([1, 0, 0], [1, 3, 4], 0.2, 0.1, k.materials()('#ff0000'));
    expect(bar.position.toArray()).toEqual(rod.position.toArray());
    expect(bar.quaternion.toArray()).toEqual(rod.quaternion.toArray());
    expect((bar.geometry as THREE.BoxGeometry).parameters).toMatchObject({ width: 0.2, height: 5, depth: 0.1 });
  });

  it('runs a tube through its points', () => {
    const k = kit();
    const tube = k.tube([[0, 0, 0], [1, 1, 0], [2, 0, 0]], 0.1, k.materials()('#ff0000'), 16);
    const path = (tube.geometry as THREE.TubeGeometry).parameters.path;
    for (const [t, point] of [[0, [0, 0, 0]], [1, [2, 0, 0]]] as const)
      path.getPointAt(t).toArray().forEach((v, i) => expect(v).toBeCloseTo(point[i], 6));
    expect((tube.geometry as THREE.TubeGeometry).parameters).toMatchObject({ tubularSegments: 16, radius: 0.1 });
  });

  it('builds a closed tube of the given radius, flattened by squash', () => {
    const k = kit();
    const points = [new THREE.Vector3(0, 0, 0), new THREE.Vector3(2, 0, 0), new THREE.Vector3(4, 0, 0)];
    const round = k.sweep(points, 0.5, 8, 6);
    // Rings of radial + 1 points at each of the segments + 1 steps, and one centre per cap.
    expect(round.attributes.position.count).toBe(9 * 7 + 2);
    expect(round.index!.count).toBe((8 * 6 * 2 + 2 * 6) * 3);
    round.computeBoundingBox();
    expect(round.boundingBox!.min.x).toBeCloseTo(0, 6);
    expect(round.boundingBox!.max.x).toBeCloseTo(4, 6);
    const position = round.attributes.position;
    for (let i = 0; i < 9 * 7; i++) expect(Math.hypot(position.getY(i), position.getZ(i))).toBeCloseTo(0.5, 5);
    const flat = k.sweep(points, (t) => 0.5 + 0 * t, 8, 6, 0.2);
    flat.computeBoundingBox();
    const size = flat.boundingBox!.getSize(new THREE.Vector3());
    // Flattened across the side: the up side keeps its height, the side shrinks to a fifth.
    expect(size.y).toBeCloseTo(1, 2);
    expect(size.z).toBeCloseTo(0.2 * Math.sin(Math.PI / 3) * 2 * 0.5, 2);
  });
});

describe('kit.merge', () => {
  // A model with the cases the packs build: indexed boxes, non-indexed extruded shapes, pieces
  // in an unnamed sub-group, a named sub-piece inside a part, a named mesh and a lone mesh.
  function model() {
    const k = kit();
    const root = new THREE.Group();
    const part = k.parts(root);
    const mat = k.materials();
    const red = mat('#ff0000');
    const blue = mat('#0000ff');
    const shape = new THREE.Shape([0, 1, 2].map((k) => new THREE.Vector2(k === 1 ? 1 : 0, k === 2 ? 1 : 0)));
    const extruded = () => new THREE.ExtrudeGeometry(shape, { depth: 0.2, bevelEnabled: false });
    const body = part('body', k.box(1, 1, 1, red), k.box(1, 2, 1, red, 3, 0, 0), k.mesh(extruded(), red, 0, 2, 0));
    body.add(k.box(1, 1, 1, blue, 0, 5, 0));
    const turned = k.mesh(extruded(), blue, 1, 1, 1);
    turned.rotation.set(0.3, 0.7, 0);
    turned.scale.set(2, 1, 1);
    const pivot = new THREE.Group();
    pivot.position.set(0, -2, 0);
    pivot.add(k.mesh(extruded(), blue, 0, 0, 0), turned);
    // A named piece inside the unnamed pivot keeps its own pieces.
    const hinge = new THREE.Group();
    hinge.name = 'hinge';
    hinge.add(k.box(0.1, 0.1, 0.1, red, 0, 0, 1), k.box(0.1, 0.1, 0.1, red, 0, 0, -1));
    pivot.add(hinge);
    body.add(pivot);
    const lid = new THREE.Group();
    lid.name = 'lid';
    lid.add(k.box(1, 0.1, 1, red, 0, 3, 0), k.box(1, 0.1, 1, red, 0, 3.2, 0));
    body.add(lid);
    const knob = k.box(0.2, 0.2, 0.2, red, 0, 4, 0);
    knob.name = 'knob';
    body.add(knob);
    part('stand', k.box(2, 0.1, 2, blue, 0, -3, 0));
    return root;
  }

  it('leaves one mesh per group and material and keeps every named piece apart', () => {
    const root = model();
    const before = triangles(root);
    const names = namesIn(root);
    expect(meshesIn(root)).toHaveLength(12);
    kit().merge(root);
    // The body's red pieces merge, its blue box with the blue pieces of its unnamed pivot, and the
    // lid's and the hinge's each; the knob and the stand's lone box stay as they were.
    expect(meshesIn(root)).toHaveLength(6);
    expect(namesIn(root)).toEqual(names);
    const lid = root.getObjectByName('lid')!;
    expect(lid.children).toHaveLength(1);
    expect(triangles(lid)).toHaveLength(24);
    expect(root.getObjectByName('knob')!.parent!.name).toBe('body');
    expect(triangles(root.getObjectByName('hinge')!)).toHaveLength(24);
    expect(triangles(root)).toEqual(before);
  });

  it('keeps a mirrored piece facing outwards', () => {
    const k = kit();
    const root = new THREE.Group();
    const red = k.materials()('#ff0000');
    const plain = k.box(1, 1, 1, red, 2, 0, 0);
    const mirrored = k.box(1, 1, 1, red, -2, 0, 0);
    mirrored.scale.x = -1;
    root.add(plain, mirrored);
    k.merge(root);
    const merged = meshesIn(root);
    expect(merged).toHaveLength(1);
    // Every face's winding normal points away from its box's centre, as on the unmerged boxes.
    const g = merged[0].geometry;
    const [a, b, c] = [new THREE.Vector3(), new THREE.Vector3(), new THREE.Vector3()];
    for (let i = 0; i < g.index!.count; i += 3) {
      a.fromBufferAttribute(g.attributes.position, g.index!.getX(i));
      b.fromBufferAttribute(g.attributes.position, g.index!.getX(i + 1));
      c.fromBufferAttribute(g.attributes.position, g.index!.getX(i + 2));
      const normal = b.clone().sub(a).cross(c.clone().sub(a));
      const centre = new THREE.Vector3(a.x > 0 ? 2 : -2, 0, 0);
      expect(normal.dot(a.clone().add(b).add(c).divideScalar(3).sub(centre))).toBeGreaterThan(0);
    }
  });

  it('leaves hidden meshes and meshes with children as they are, merging what those hold', () => {
    const k = kit();
    const root = new THREE.Group();
    const red = k.materials()('#ff0000');
    const hidden = k.box(1, 1, 1, red);
    hidden.visible = false;
    const holder = k.box(1, 1, 1, red, 1, 0, 0);
    holder.add(k.box(1, 1, 1, red, 0, 1, 0));
    const lone = k.box(1, 1, 1, red, 2, 0, 0);
    root.add(hidden, holder, lone);
    const before = triangles(root).length;
    k.merge(root);
    expect(root.children.slice(0, 2)).toEqual([hidden, holder]);
    expect(holder.children).toHaveLength(0);
    expect(lone.parent).toBeNull();
    expect(meshesIn(root)).toHaveLength(3);
    expect(triangles(root)).toHaveLength(before);
  });
});

describe('kit.center', () => {
  it('moves the children so that the bounds are centred on the origin', () => {
    const k = kit();
    const root = new THREE.Group();
    const part = k.parts(root);
    const red = k.materials()('#ff0000');
    const a = part('a', k.box(2, 2, 2, red, 10, 0, 0));
    const b = part('b', k.box(2, 2, 2, red, 20, 4, 0));
    b.position.set(0, 2, -6);
    expect(k.center(root)).toBe(root);
    const bounds = new THREE.Box3().setFromObject(root);
    expect(bounds.getCenter(new THREE.Vector3()).toArray()).toEqual([0, 0, 0]);
    expect(a.position.toArray()).toEqual([-15, -3, 3]);
    expect(b.position.toArray()).toEqual([-15, -1, -3]);
  });

  it('centres a turned and moved root on its own origin', () => {
    const k = kit();
    const root = new THREE.Group();
    root.position.set(5, 0, 0);
    root.rotation.y = Math.PI / 2;
    k.parts(root)('a', k.box(2, 2, 2, k.materials()('#ff0000'), 10, 4, 0));
    k.center(root);
    const centre = new THREE.Box3().setFromObject(root).getCenter(new THREE.Vector3());
    centre.toArray().forEach((v, i) => expect(v).toBeCloseTo([5, 0, 0][i], 6));
  });
});

describe('the body shapes', () => {
  const ends = (g: THREE.BufferGeometry, segments: number, radial: number) => {
    const p = g.attributes.position;
    const ring = (i: number) =>
      Array.from({ length: radial }, (_, j) => new THREE.Vector3().fromBufferAttribute(p, i * (radial + 1) + j));
    return [ring(0), ring(segments)];
  };

  it('tapers a tube from its first radius to its last', () => {
    const g = kit().taperedTube([[0, 0, 0], [0, 1, 0], [0, 2, 0]], 0.5, 0.1, 8, 12);
    const [first, last] = ends(g, 8, 12);
    for (const v of first) expect(Math.hypot(v.x, v.z)).toBeCloseTo(0.5, 5);
    for (const v of last) expect(Math.hypot(v.x, v.z)).toBeCloseTo(0.1, 5);
  });

  it('closes a swept bone at both ends, its section the ellipse asked for', () => {
    const g = kit().boneSweep([[0, 0, 0], [0, 1, 0], [0, 2, 0]], () => [0.1, 0.3], () => new THREE.Vector3(1, 0, 0), 6, 8);
    const p = g.attributes.position;
    // Every edge of a closed surface is shared by exactly two triangles.
    const edges = new Map<string, number>();
    const index = g.index!;
    for (let i = 0; i < index.count; i += 3)
      for (let k = 0; k < 3; k++) {
        const a = index.getX(i + k), b = index.getX(i + ((k + 1) % 3));
        const key = a < b ? `${a}-${b}` : `${b}-${a}`;
        edges.set(key, (edges.get(key) ?? 0) + 1);
      }
    expect([...edges.values()].every((n) => n === 2)).toBe(true);
    let maxX = 0, maxZ = 0;
    for (let i = 0; i < 8; i++) {
      maxX = Math.max(maxX, Math.abs(p.getX(i)));
      maxZ = Math.max(maxZ, Math.abs(p.getZ(i)));
    }
    expect(maxX).toBeCloseTo(0.1, 5); // the thin side faces x
    expect(maxZ).toBeCloseTo(0.3, 5);
  });

  it('shapes a sphere by the move and shades it smoothly across its seam', () => {
    const g = kit().blob((v) => v.multiplyScalar(2), 16, 12);
    const p = g.attributes.position;
    const n = g.attributes.normal;
    const byPoint = new Map<string, string>();
    for (let i = 0; i < p.count; i++) {
      const v = new THREE.Vector3().fromBufferAttribute(p, i);
      expect(v.length()).toBeCloseTo(2, 5);
      const key = v.toArray().map((x) => x.toFixed(4)).join(',');
      const normal = new THREE.Vector3().fromBufferAttribute(n, i);
      expect(normal.length()).toBeCloseTo(1, 5);
      const text = normal.toArray().map((x) => x.toFixed(4)).join(',');
      // Points that repeat (the seam, the poles) share one normal.
      if (byPoint.has(key)) expect(text).toBe(byPoint.get(key));
      else byPoint.set(key, text);
    }
  });
});
