// A great white shark swimming along +x: a streamlined body, dark grey above and white below,
// with its pointed snout, the toothed mouth along the head, five gill slits, black eyes, the tall
// first dorsal fin, broad pectoral fins, small pelvic fins and the crescent tail.
window.twhqPack('shark', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.5);
  const part = kit.parts(root);
  const { mesh, sweep } = kit;
  const V = (x, y, z) => new THREE.Vector3(x, y, z);
  const ball = (r, material, x = 0, y = 0, z = 0, sx = 1, sy = 1, sz = 1, segments = 20) =>
    mesh(new THREE.SphereGeometry(r, segments, Math.ceil(segments * 0.7)).scale(sx, sy, sz).translate(x, y, z), material);

const skin = mat('#ffffff', 0.5, 0, { vertexColors: true });
const finGrey = mat('#55626f', 0.5);
const slit = mat('#2f363e', 0.7);
const mouthDark = mat('#5a2027', 0.8);
const tooth = mat('#f5f2ea', 0.3);
const eyeBlack = mat('#0b0c0e', 0.15, 0.2);

// The body's section at x: an ellipse, fuller above than below, narrowing to the tail stalk and
// rounding off at the nose.
const X0 = -3.2;
const X1 = 3.0;
const H = 0.85;
const half = (x) => {
  const u = Math.min(1, Math.max(0, (x - X0) / (X1 - X0)));
  let h = H * (0.1 + 0.9 * Math.sin(Math.PI * Math.pow(u, 1.3)));
  if (u > 0.93) h *= Math.sqrt(Math.max(0, (1 - u) / 0.07));
  return h;
};
const surface = (x, a, out = 0) => {
  const h = half(x) + out;
  const ry = Math.sin(a) > 0 ? h : h * 0.88;
  return V(x, Math.sin(a) * ry + 0.04 * Math.sin(Math.PI * (x - X0) / (X1 - X0)), Math.cos(a) * h * 0.82);
};
const grey = new THREE.Color('#44515e');
const belly = new THREE.Color('#eef0ee');
const hull = (xa, xb, rings) => {
  const around = 36;
  const positions = [];
  const colors = [];
  const indices = [];
  for (let i = 0; i <= rings; i++) {
    const x = xa + ((xb - xa) * i) / rings;
    for (let j = 0; j <= around; j++) {
      const a = (j / around) * Math.PI * 2;
      const p = surface(x, a);
      positions.push(p.x, p.y, p.z);
      const k = THREE.MathUtils.smoothstep(Math.sin(a) + 0.06 * Math.sin(x * 6), -0.62, -0.36);
      colors.push(...belly.clone().lerp(grey, k).toArray());
    }
  }
  for (let i = 0; i < rings; i++)
    for (let j = 0; j < around; j++) {
      const a = i * (around + 1) + j;
      const b = a + around + 1;
      indices.push(a, a + 1, b, b, a + 1, b + 1);
    }
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
  g.setAttribute('color', new THREE.Float32BufferAttribute(colors, 3));
  g.setIndex(indices);
  g.computeVertexNormals();
  return g;
};
// A fin from an outline in the xy plane, given thickness and rounded edges.
const fin = (points, thickness = 0.05) => {
  const shape = new THREE.Shape();
  shape.moveTo(...points[0]);
  for (let i = 1; i + 1 < points.length; i += 2) shape.quadraticCurveTo(...points[i], ...points[i + 1]);
  const g = new THREE.ExtrudeGeometry(shape, { depth: thickness, bevelEnabled: true, bevelThickness: 0.025, bevelSize: 0.025, bevelSegments: 2, curveSegments: 10 });
  return g.translate(0, 0, -thickness / 2);
};

const neck = 0.7;
const nose = 2.45;
// Second dorsal and anal fins are small and belong to the body.
part('body', mesh(hull(X0, neck, 40), skin),
  mesh(fin([[0.12, 0], [0.05, 0.12], [-0.1, 0.24], [-0.08, 0.1], [-0.22, 0]], 0.03).translate(-2.15, half(-2.15) * 0.9, 0), finGrey),
  mesh(fin([[0.12, 0], [0.05, -0.12], [-0.12, -0.22], [-0.08, -0.08], [-0.22, 0]], 0.03).translate(-2.3, -half(-2.3) * 0.8, 0), finGrey));
part('head', mesh(hull(neck, nose, 18), skin));
part('snout', mesh(hull(nose, X1, 10), skin));

// Jaws: the mouth curves from below one eye, under the snout, to below the other; white teeth
// stand along its upper and lower edges.
const mouthAt = (s) => {
  const x = 2.6 - 0.85 * s * s;
  const a = -Math.PI / 2 + (Math.PI / 2 - 0.5) * Math.abs(s);
  return [x, s >= 0 ? a : Math.PI - a];
};
const line = [];
for (let i = 0; i <= 24; i++) {
  const [x, a] = mouthAt(-1 + i / 12);
  line.push(surface(x, a, -0.01));
}
const jaws = [mesh(sweep(line, (t) => 0.035 + 0.035 * Math.sin(Math.PI * t), 48, 8), mouthDark)];
for (let i = 0; i <= 26; i++) {
  const s = -0.95 + (i / 26) * 1.9;
  const [x, a] = mouthAt(s);
  for (const dir of [1, -1]) {
    const p = surface(x, a + dir * 0.07, 0.0);
    const n = surface(x, a + dir * 0.07, 1).sub(surface(x, a + dir * 0.07, 0)).normalize();
    // Teeth lean from each edge of the mouth towards the other.
    const toward = surface(x, a, 0).sub(p).normalize();
    const g = new THREE.ConeGeometry(0.028, 0.085, 6).translate(0, 0.04, 0);
    g.applyQuaternion(new THREE.Quaternion().setFromUnitVectors(V(0, 1, 0), toward.add(n.multiplyScalar(0.3)).normalize()));
    jaws.push(mesh(g.translate(p.x, p.y, p.z), tooth));
  }
}
part('jaws', ...jaws);

// Gills: five slits down each side of the head, in front of the pectoral fins.
const gills = [];
for (const side of [0, Math.PI])
  for (let k = 0; k < 5; k++) {
    const x = 0.82 + k * 0.15;
    const pts = [];
    for (let i = 0; i <= 6; i++) {
      const t = -0.6 + (i / 6) * 1.0;
      pts.push(surface(x - 0.04 * Math.sin(t * 2), side === 0 ? t : side - t, -0.008));
    }
    gills.push(mesh(sweep(pts, (t) => 0.012 + 0.014 * Math.sin(Math.PI * t), 12, 6), slit));
  }
part('gills', ...gills);

// Eyes: round black eyes on the sides of the head, above the mouth's corners.
part('eyes', ...[0.28, Math.PI - 0.28].map((a) => {
  const p = surface(2.22, a, -0.035);
  return ball(0.075, eyeBlack, p.x, p.y, p.z, 1, 1, 1, 16);
}));

// Dorsal fin: tall and triangular, its trailing edge curved in.
const backY = half(0.1) + 0.02;
part('dorsal_fin', mesh(fin([[0.6, -0.15], [0.35, 0.7], [-0.3, 1.25], [-0.12, 0.5], [-0.55, -0.15]], 0.08).translate(0.1, backY, 0), finGrey));

// Pectoral and pelvic fins stand out from the sides and droop; the left fin is the right one
// turned half round the body's axis.
const sideFin = (outline, x, a, droop, sweepBack, thickness) => {
  const g = fin(outline, thickness);
  const p = surface(x, a, -0.06);
  return [1, -1].map((s) => {
    const c = g.clone().rotateZ(sweepBack).rotateX(s * (Math.PI / 2 + droop));
    return mesh(c.translate(p.x, p.y, s * p.z), finGrey);
  });
};
part('pectoral_fins', ...sideFin([[0.45, 0], [0.2, 0.8], [-0.45, 1.6], [-0.2, 0.7], [-0.35, 0]], 0.55, -0.55, 0.45, 0.35, 0.06));
part('pelvic_fins', ...sideFin([[0.15, 0], [0.05, 0.25], [-0.22, 0.42], [-0.1, 0.15], [-0.2, 0]], -1.55, -0.8, 0.7, 0.2, 0.04));

// Tail fin: the crescent tail, its upper lobe longer than the lower.
part('tail_fin', mesh(fin([[-2.95, 0.16], [-3.55, 0.55], [-4.2, 1.45], [-3.95, 0.55], [-3.75, 0.02], [-3.95, -0.45], [-4.0, -0.95], [-3.45, -0.45], [-2.95, -0.12]], 0.07), finGrey));

  kit.merge(root);

  return kit.center(root);
});
