// The helpers every model pack builds with, handed to each builder as its third argument. A new
// kit is made for each build, so its materials belong to that one model.
import type * as ThreeModule from 'three';

type Three = typeof ThreeModule;
type Object3D = ThreeModule.Object3D;
type Material = ThreeModule.Material;
type Mesh = ThreeModule.Mesh;
type Point = [number, number, number];

export type PackKit = ReturnType<typeof makeKit>;

export function makeKit(THREE: Three) {
  const materials = new Map<string, ThreeModule.MeshStandardMaterial>();
  const mesh = (geometry: ThreeModule.BufferGeometry, material: Material, x = 0, y = 0, z = 0) => {
    const m = new THREE.Mesh(geometry, material);
    m.position.set(x, y, z);
    return m;
  };
  // A mesh of a geometry along y, of the given length, stood from point a to point b.
  const between = (
    a: Point,
    b: Point,
    geometry: (length: number) => ThreeModule.BufferGeometry,
    material: Material,
  ) => {
    const from = new THREE.Vector3(...a);
    const to = new THREE.Vector3(...b);
    const m = mesh(geometry(from.distanceTo(to)), material);
    m.position.copy(from).add(to).multiplyScalar(0.5);
    m.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), to.sub(from).normalize());
    return m;
  };
  return {
    // A material maker with these defaults. Materials are shared by their settings, so equal
    // pieces draw together once merged.
    materials(roughness = 0.4, metalness = 0) {
      return (
        color: ThreeModule.ColorRepresentation,
        rough = roughness,
        metal = metalness,
        extra: object = {},
      ) => {
        const key = JSON.stringify([color, rough, metal, extra]);
        let material = materials.get(key);
        if (!material) {
          material = new THREE.MeshStandardMaterial({ color, roughness: rough, metalness: metal, ...extra });
          materials.set(key, material);
        }
        return material;
      };
    },
    mesh,
    box: (w: number, h: number, d: number, material: Material, x?: number, y?: number, z?: number) =>
      mesh(new THREE.BoxGeometry(w, h, d), material, x, y, z),
    cyl: (
      rTop: number,
      rBottom: number,
      h: number,
      material: Material,
      x?: number,
      y?: number,
      z?: number,
      segments = 24,
    ) =>
      mesh(new THREE.CylinderGeometry(rTop, rBottom, h, segments), material, x, y, z),
    // A round bar from point a to point b.
    rod: (a: Point, b: Point, radius: number, material: Material, segments = 10) =>
      between(a, b, (length) => new THREE.CylinderGeometry(radius, radius, length, segments), material),
    // A square bar from point a to point b, w by h across.
    bar: (a: Point, b: Point, w: number, h: number, material: Material) =>
      between(a, b, (length) => new THREE.BoxGeometry(w, length, h), material),
    // A smooth round tube through the points (`[x, y, z]` arrays).
    tube: (points: Point[], radius: number, material: Material, segments = 64) =>
      mesh(
        new THREE.TubeGeometry(
          new THREE.CatmullRomCurve3(points.map((p) => new THREE.Vector3(...p))),
          segments,
          radius,
          8,
        ),
        material,
      ),
    // A surface of revolution about y from [radius, height] pairs.
    lathe: (points: [number, number][], segments = 48, phiStart = 0, phiLength = Math.PI * 2) =>
      new THREE.LatheGeometry(
        points.map(([r, y]) => new THREE.Vector2(r, y)),
        segments,
        phiStart,
        phiLength,
      ),
    sweep: (
      points: ThreeModule.Vector3[],
      radius: number | ((t: number) => number),
      segments = 24,
      radial = 12,
      squash = 1,
    ) => sweep(THREE, points, radius, segments, radial, squash),
    // A mesh added to `parent`, placed by x, y, z and turned by rx, ry, rz, or by the arrays
    // `at` and `turn` in their places.
    add(
      parent: Object3D,
      geometry: ThreeModule.BufferGeometry,
      material: Material,
      x: number | [number, number, number] = 0,
      y: number | [number, number, number] = 0,
      z = 0,
      rx = 0,
      ry = 0,
      rz = 0,
    ) {
      const m = new THREE.Mesh(geometry, material);
      if (Array.isArray(x)) {
        m.position.set(...x);
        if (Array.isArray(y)) m.rotation.set(...y);
      } else {
        m.position.set(x, y as number, z);
        m.rotation.set(rx, ry, rz);
      }
      parent.add(m);
      return m;
    },
    // `part(name, ...objects)`: a named group on `root` holding the objects.
    parts(root: Object3D) {
      return (name: string, ...objects: Object3D[]) => {
        const group = new THREE.Group();
        group.name = name;
        for (const o of objects) group.add(o);
        root.add(group);
        return group;
      };
    },
    merge: (root: Object3D) => mergeByMaterial(THREE, root),
    center: (root: Object3D) => centerChildren(THREE, root),
    // The organic shapes of the body models.
    smoothNormals: (g: ThreeModule.BufferGeometry) => smoothNormals(g),
    blob: (move: (v: ThreeModule.Vector3) => void, widthSegments = 48, heightSegments = 32) =>
      blob(THREE, move, widthSegments, heightSegments),
    taperedTube: (points: Point[], r0: number, r1 = r0, segments = 32, radial = 12) =>
      taperedTube(THREE, points, r0, r1, segments, radial),
    boneSweep: (
      points: Point[],
      size: (t: number) => [number, number],
      thin: (point: ThreeModule.Vector3, t: number) => ThreeModule.Vector3,
      segments = 40,
      radial = 16,
    ) => boneSweep(THREE, points, size, thin, segments, radial),
  };
}

// Normals averaged where a sphere's seam and poles repeat a point, so shaped spheres shade
// smoothly.
function smoothNormals(g: ThreeModule.BufferGeometry): ThreeModule.BufferGeometry {
  g.computeVertexNormals();
  const p = g.attributes.position;
  const n = g.attributes.normal;
  const sums = new Map<string, [number, number, number]>();
  const key = (i: number) =>
    `${Math.round(p.getX(i) * 1e4)},${Math.round(p.getY(i) * 1e4)},${Math.round(p.getZ(i) * 1e4)}`;
  for (let i = 0; i < p.count; i++) {
    const k = key(i);
    const s = sums.get(k) || [0, 0, 0];
    s[0] += n.getX(i);
    s[1] += n.getY(i);
    s[2] += n.getZ(i);
    sums.set(k, s);
  }
  for (let i = 0; i < p.count; i++) {
    const s = sums.get(key(i))!;
    const l = Math.hypot(s[0], s[1], s[2]) || 1;
    n.setXYZ(i, s[0] / l, s[1] / l, s[2] / l);
  }
  return g;
}

// A unit sphere pushed into shape: move(v) changes each point v in place.
function blob(
  THREE: Three,
  move: (v: ThreeModule.Vector3) => void,
  widthSegments: number,
  heightSegments: number,
): ThreeModule.BufferGeometry {
  const g = new THREE.SphereGeometry(1, widthSegments, heightSegments);
  const p = g.attributes.position;
  const v = new THREE.Vector3();
  for (let i = 0; i < p.count; i++) {
    v.fromBufferAttribute(p, i);
    move(v);
    p.setXYZ(i, v.x, v.y, v.z);
  }
  return smoothNormals(g);
}

// A tube along a smooth path whose radius runs from r0 at the start to r1 at the end.
function taperedTube(
  THREE: Three,
  points: Point[],
  r0: number,
  r1: number,
  segments: number,
  radial: number,
): ThreeModule.BufferGeometry {
  const curve = new THREE.CatmullRomCurve3(points.map((q) => new THREE.Vector3(q[0], q[1], q[2])));
  const g = new THREE.TubeGeometry(curve, segments, 1, radial, false);
  const p = g.attributes.position;
  const c = new THREE.Vector3();
  const v = new THREE.Vector3();
  for (let i = 0; i <= segments; i++) {
    const t = i / segments;
    curve.getPointAt(t, c);
    const r = r0 + (r1 - r0) * t;
    for (let j = 0; j <= radial; j++) {
      const k = i * (radial + 1) + j;
      v.fromBufferAttribute(p, k).sub(c).multiplyScalar(r).add(c);
      p.setXYZ(k, v.x, v.y, v.z);
    }
  }
  return g;
}

// A bone swept along a smooth path: at each point t (0 to 1) an ellipse of half-widths size(t)
// = [thin, wide], its thin side facing thin(point) (a direction), closed off at both ends.
function boneSweep(
  THREE: Three,
  points: Point[],
  size: (t: number) => [number, number],
  thin: (point: ThreeModule.Vector3, t: number) => ThreeModule.Vector3,
  segments: number,
  radial: number,
): ThreeModule.BufferGeometry {
  const curve = new THREE.CatmullRomCurve3(points.map((q) => new THREE.Vector3(q[0], q[1], q[2])));
  const pos: number[] = [];
  const idx: number[] = [];
  const c = new THREE.Vector3();
  const t3 = new THREE.Vector3();
  const wide = new THREE.Vector3();
  const side = new THREE.Vector3();
  for (let i = 0; i <= segments; i++) {
    const t = i / segments;
    curve.getPointAt(t, c);
    curve.getTangentAt(t, t3);
    const ref = thin(c, t);
    wide.crossVectors(t3, ref).normalize();
    side.crossVectors(wide, t3).normalize();
    const [w, h] = size(t);
    for (let j = 0; j < radial; j++) {
      const a = (j / radial) * Math.PI * 2;
      pos.push(
        c.x + side.x * w * Math.cos(a) + wide.x * h * Math.sin(a),
        c.y + side.y * w * Math.cos(a) + wide.y * h * Math.sin(a),
        c.z + side.z * w * Math.cos(a) + wide.z * h * Math.sin(a),
      );
    }
  }
  for (let i = 0; i < segments; i++) {
    for (let j = 0; j < radial; j++) {
      const a0 = i * radial + j;
      const a1 = i * radial + ((j + 1) % radial);
      idx.push(a0, a1, a0 + radial, a1, a1 + radial, a0 + radial);
    }
  }
  // End caps: a fan to the centre of each end ring.
  for (const [ring, t, flip] of [
    [0, 0, true],
    [segments, 1, false],
  ] as const) {
    curve.getPointAt(t, c);
    const centre = pos.length / 3;
    pos.push(c.x, c.y, c.z);
    for (let j = 0; j < radial; j++) {
      const a0 = ring * radial + j;
      const a1 = ring * radial + ((j + 1) % radial);
      if (flip) idx.push(centre, a1, a0);
      else idx.push(centre, a0, a1);
    }
  }
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.Float32BufferAttribute(pos, 3));
  g.setIndex(idx);
  g.computeVertexNormals();
  return g;
}

// A tube along a smooth curve through the points, closed by flat caps, its radius following
// radius(t) for t from 0 to 1; squash != 1 flattens the section (across the curve's side) and
// keeps its up side up.
function sweep(
  THREE: Three,
  points: ThreeModule.Vector3[],
  radius: number | ((t: number) => number),
  segments: number,
  radial: number,
  squash: number,
): ThreeModule.BufferGeometry {
  const curve = new THREE.CatmullRomCurve3(points);
  const frames = curve.computeFrenetFrames(segments, false);
  const up = new THREE.Vector3(0, 1, 0);
  const positions: number[] = [];
  const indices: number[] = [];
  for (let i = 0; i <= segments; i++) {
    const t = i / segments;
    const p = curve.getPointAt(t);
    const r = typeof radius === 'function' ? radius(t) : radius;
    let n = frames.normals[i];
    let b = frames.binormals[i];
    if (squash !== 1) {
      const tangent = curve.getTangentAt(t);
      b = new THREE.Vector3().crossVectors(tangent, up).normalize();
      n = new THREE.Vector3().crossVectors(b, tangent).normalize();
    }
    for (let j = 0; j <= radial; j++) {
      const a = (j / radial) * Math.PI * 2;
      const c = Math.cos(a) * r;
      const s = Math.sin(a) * r * squash;
      positions.push(p.x + n.x * c + b.x * s, p.y + n.y * c + b.y * s, p.z + n.z * c + b.z * s);
    }
  }
  for (let i = 0; i < segments; i++)
    for (let j = 0; j < radial; j++) {
      const a = i * (radial + 1) + j;
      const b = a + radial + 1;
      indices.push(a, b, a + 1, b, b + 1, a + 1);
    }
  for (const [i, flip] of [
    [0, true],
    [segments, false],
  ] as const) {
    const centre = positions.length / 3;
    const p = curve.getPointAt(i / segments);
    positions.push(p.x, p.y, p.z);
    for (let j = 0; j < radial; j++) {
      const a = i * (radial + 1) + j;
      if (flip) indices.push(centre, a + 1, a);
      else indices.push(centre, a, a + 1);
    }
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
  geometry.setIndex(indices);
  geometry.computeVertexNormals();
  return geometry;
}

// Whether a mesh may be folded into its group's merged mesh: a named mesh is a piece of its own,
// and one with children or its own drawing settings would lose them.
function mergeable(object: Object3D): object is Mesh {
  const m = object as Mesh;
  return (
    m.isMesh === true &&
    !m.name &&
    m.children.length === 0 &&
    m.visible &&
    !Array.isArray(m.material) &&
    m.renderOrder === 0 &&
    !(m as ThreeModule.InstancedMesh).isInstancedMesh &&
    !(m as ThreeModule.SkinnedMesh).isSkinnedMesh &&
    !m.morphTargetInfluences &&
    !!m.geometry.attributes.position &&
    !!m.geometry.attributes.normal
  );
}

// Many small pieces draw far faster as one mesh per piece and material. A piece is the root or
// any named object: the meshes it holds, directly or in unnamed groups, merge into one mesh per
// material added to the piece itself, so every named piece keeps exactly its own geometry and
// nothing crosses from one piece to another. Attributes all the merged geometries have are kept.
export function mergeByMaterial(THREE: Three, root: Object3D): void {
  root.updateMatrixWorld(true);
  const pieces: Object3D[] = [];
  root.traverse((o) => {
    if (o === root || o.name) pieces.push(o);
  });
  for (const piece of pieces) {
    const byMaterial = new Map<Material, Mesh[]>();
    const collect = (holder: Object3D) => {
      for (const child of holder.children) {
        if (child.name || !child.visible) continue;
        if (mergeable(child)) {
          const list = byMaterial.get(child.material as Material);
          if (list) list.push(child);
          else byMaterial.set(child.material as Material, [child]);
        } else collect(child);
      }
    };
    collect(piece);
    const toPiece = piece.matrixWorld.clone().invert();
    for (const [material, meshes] of byMaterial) {
      if (meshes.length < 2) continue;
      const first = meshes[0].geometry.attributes;
      const names = Object.keys(first).filter((name) =>
        meshes.every((m) => m.geometry.attributes[name]?.itemSize === first[name].itemSize),
      );
      const data = new Map<string, number[]>(names.map((name) => [name, []]));
      const indices: number[] = [];
      let base = 0;
      for (const m of meshes) {
        const matrix = toPiece.clone().multiply(m.matrixWorld);
        const g = m.geometry.clone().applyMatrix4(matrix);
        for (const name of names) {
          const attribute = g.attributes[name];
          const values = data.get(name)!;
          for (let i = 0; i < attribute.count; i++)
            for (let k = 0; k < attribute.itemSize; k++) values.push(attribute.getComponent(i, k));
        }
        const count = g.attributes.position.count;
        const local: number[] = g.index
          ? Array.from(g.index.array)
          : Array.from({ length: count }, (_, i) => i);
        // A mirroring transform turns the faces inside out unless their winding turns too.
        const flip = matrix.determinant() < 0;
        for (let i = 0; i + 2 < local.length; i += 3) {
          const [b, c] = flip ? [local[i + 2], local[i + 1]] : [local[i + 1], local[i + 2]];
          indices.push(base + local[i], base + b, base + c);
        }
        base += count;
        m.removeFromParent();
      }
      const geometry = new THREE.BufferGeometry();
      for (const name of names) {
        const { itemSize, normalized } = first[name];
        geometry.setAttribute(name, new THREE.Float32BufferAttribute(data.get(name)!, itemSize, normalized));
      }
      geometry.setIndex(indices);
      piece.add(new THREE.Mesh(geometry, material));
    }
  }
}

// Moves the root's children so that the model's bounding box is centred on the root's origin;
// the box is measured in the world, so a turned root's centre is taken back into its own frame.
export function centerChildren<T extends Object3D>(THREE: Three, root: T): T {
  root.updateMatrixWorld(true);
  const center = new THREE.Box3().setFromObject(root).getCenter(new THREE.Vector3());
  center.applyMatrix4(root.matrixWorld.clone().invert());
  for (const child of root.children) child.position.sub(center);
  return root;
}
