// A small microcontroller circuit board: green board with copper traces, a square processor chip
// and two smaller chips, its crystal, through-hole resistors, capacitors, a red LED, a USB socket
// and a pin header.
window.twhqPack('circuit_board', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.5);
  const part = kit.parts(root);
  const { mesh } = kit;
  const box = (w, h, d, material, x = 0, y = 0, z = 0) => mesh(new THREE.BoxGeometry(w, h, d).translate(x, y, z), material);
  const cylinder = (r0, r1, h, material, x = 0, y = 0, z = 0, segments = 20) =>
    mesh(new THREE.CylinderGeometry(r0, r1, h, segments).translate(x, y, z), material);

const green = mat('#1d7a45', 0.55);
const silk = mat('#eef0e8', 0.6);
const copper = mat('#d6a64f', 0.35, 0.5);
const black = mat('#202226', 0.5);
const grey = mat('#8e9398', 0.5);
const tin = mat('#d5d9de', 0.25, 0.65);
const gold = mat('#e6bd52', 0.3, 0.6);

const T = 0.12;
const top = T / 2;

// Board: the green plate, its plated mounting holes and a few white outlines.
const holes = [];
for (const [x, z] of [[-2.75, -1.85], [2.75, -1.85], [-2.75, 1.85], [2.75, 1.85]]) {
  holes.push(mesh(new THREE.TorusGeometry(0.14, 0.04, 8, 24).rotateX(Math.PI / 2).translate(x, top, z), copper));
  holes.push(cylinder(0.11, 0.11, T + 0.01, black, x, 0, z, 18));
}
const outline = (x, z, w, d) => [
  box(w, 0.005, 0.025, silk, x, top + 0.003, z - d / 2), box(w, 0.005, 0.025, silk, x, top + 0.003, z + d / 2),
  box(0.025, 0.005, d, silk, x - w / 2, top + 0.003, z), box(0.025, 0.005, d, silk, x + w / 2, top + 0.003, z)];
part('board', box(6.2, T, 4.3, green), ...holes, ...outline(0.2, -0.1, 1.75, 1.75), ...outline(-1.7, -1.0, 2.0, 0.95), ...outline(2.4, 1.15, 1.35, 0.9));

// Traces: copper lines in straight runs and 45° corners, with a via at each end.
const traces = [];
const run = (...pts) => {
  for (let i = 0; i + 1 < pts.length; i++) {
    const [x0, z0] = pts[i];
    const [x1, z1] = pts[i + 1];
    const len = Math.hypot(x1 - x0, z1 - z0);
    const g = new THREE.BoxGeometry(len + 0.045, 0.012, 0.045).rotateY(-Math.atan2(z1 - z0, x1 - x0)).translate((x0 + x1) / 2, top + 0.006, (z0 + z1) / 2);
    traces.push(mesh(g, copper));
  }
  for (const [x, z] of [pts[0], pts[pts.length - 1]]) traces.push(cylinder(0.06, 0.06, 0.016, copper, x, top + 0.008, z, 12));
};
for (let i = 0; i < 6; i++) run([-0.35 + i * 0.2, -0.95], [-0.35 + i * 0.2, -1.35 + (i % 2) * 0.05], [-0.8 + i * 0.45, -1.6]);
run([0.95, -0.3], [1.25, -0.3], [1.4, -0.45]);
run([0.95, 0.1], [1.25, 0.1], [1.4, 0.05]);
run([-0.55, 0.3], [-0.85, 0.3], [-1.1, 0.55], [-1.1, 0.8]);
run([-0.55, -0.1], [-1.0, -0.1], [-1.2, -0.3], [-1.2, -0.55]);
run([-0.55, -0.5], [-2.3, -0.5], [-2.6, -0.2], [-2.6, 0.05]);
run([0.6, 0.75], [0.6, 1.15], [1.6, 1.15]);
run([0.2, 0.75], [0.2, 1.6], [1.0, 1.6], [1.3, 1.3]);
run([-0.2, 0.75], [-0.2, 1.9], [-2.0, 1.9]);
run([2.0, -1.5], [2.4, -1.5], [2.6, -1.3], [2.6, 0.5]);
run([-2.1, 0.45], [-2.1, 1.2], [-0.9, 1.2]);
run([3.0, 0.3], [2.9, 0.2], [2.9, -0.7]);
part('traces', ...traces);

// Chips: the square processor with gull-wing pins on four sides, a DIP chip and a small SOIC.
const chipParts = [];
const qx = 0.2;
const qz = -0.1;
chipParts.push(box(1.3, 0.16, 1.3, black, qx, top + 0.1, qz), cylinder(0.07, 0.07, 0.01, grey, qx - 0.45, top + 0.185, qz + 0.45, 14));
for (let i = 0; i < 11; i++) {
  const o = -0.5 + i * 0.1;
  for (const s of [-1, 1]) {
    chipParts.push(box(0.2, 0.03, 0.04, tin, qx + s * 0.72, top + 0.04, qz + o));
    chipParts.push(box(0.04, 0.03, 0.2, tin, qx + o, top + 0.04, qz + s * 0.72));
  }
}
const dip = (x, z, pins, w) => {
  chipParts.push(box(pins * 0.254, 0.22, w, black, x, top + 0.17, z));
  chipParts.push(mesh(new THREE.CylinderGeometry(0.06, 0.06, 0.24, 14, 1, false, 0, Math.PI).rotateX(Math.PI / 2).rotateY(Math.PI / 2).translate(x - pins * 0.127, top + 0.17, z), black));
  for (let i = 0; i < pins; i++)
    for (const s of [-1, 1]) {
      const px = x - (pins - 1) * 0.127 + i * 0.254;
      chipParts.push(box(0.07, 0.03, 0.1, tin, px, top + 0.15, z + s * (w / 2 + 0.04)));
      chipParts.push(box(0.05, 0.16, 0.025, tin, px, top + 0.07, z + s * (w / 2 + 0.08)));
    }
};
dip(-1.7, -1.0, 7, 0.7);
chipParts.push(box(0.8, 0.12, 0.45, black, -1.6, top + 0.08, 0.75));
for (let i = 0; i < 4; i++)
  for (const s of [-1, 1]) chipParts.push(box(0.06, 0.03, 0.16, tin, -1.6 - 0.285 + i * 0.19, top + 0.03, 0.75 + s * 0.28));
part('chips', ...chipParts);

// Crystal: the oval metal can beside the processor.
part('crystal',
  mesh(new THREE.CapsuleGeometry(0.16, 0.42, 6, 16).rotateZ(Math.PI / 2).scale(1, 1.25, 0.55).translate(1.65, top + 0.25, -0.2), tin),
  box(0.7, 0.03, 0.24, tin, 1.65, top + 0.02, -0.2));

// Resistors: beige bodies with colour bands, their leads bent down through the board.
const resistors = [];
const bandColors = [['#8a5a2b', '#1b1b1b', '#d63a2a', '#d4af37'], ['#e0c21f', '#7a2fb5', '#d63a2a', '#d4af37'], ['#d63a2a', '#d63a2a', '#8a5a2b', '#d4af37']];
const resistor = (x, z, bands) => {
  const y = top + 0.14;
  resistors.push(mesh(new THREE.CapsuleGeometry(0.085, 0.32, 4, 14).rotateZ(Math.PI / 2).translate(x, y, z), mat('#d8c29a', 0.55)));
  bands.forEach((c, i) => resistors.push(mesh(new THREE.CylinderGeometry(0.092, 0.092, 0.04, 16).rotateZ(Math.PI / 2).translate(x - 0.16 + i * 0.09 + (i === 3 ? 0.05 : 0), y, z), mat(c, 0.5))));
  for (const s of [-1, 1]) {
    resistors.push(mesh(new THREE.CylinderGeometry(0.015, 0.015, 0.2, 6).rotateZ(Math.PI / 2).translate(x + s * 0.34, y, z), tin));
    resistors.push(cylinder(0.015, 0.015, 0.14, tin, x + s * 0.44, top + 0.07, z, 6));
    resistors.push(cylinder(0.05, 0.05, 0.01, tin, x + s * 0.44, top + 0.005, z, 12));
  }
};
resistor(2.4, 0.85, bandColors[0]);
resistor(2.4, 1.15, bandColors[1]);
resistor(2.4, 1.45, bandColors[2]);
resistor(-2.3, -0.1, bandColors[1]);
part('resistors', ...resistors);

// Capacitors: two electrolytic cans in blue sleeves and small ceramic ones by the processor.
const caps = [];
const can = (x, z, r, h) => {
  caps.push(cylinder(r, r, h, mat('#2f5fb3', 0.45), x, top + h / 2, z, 28));
  caps.push(cylinder(r * 0.9, r * 0.9, 0.02, tin, x, top + h + 0.005, z, 28));
  caps.push(mesh(new THREE.CylinderGeometry(r + 0.003, r + 0.003, h * 0.9, 12, 1, true, -0.5, 1.0).translate(x, top + h / 2, z), mat('#c9d4e6', 0.5)));
};
can(-0.6, 1.55, 0.26, 0.62);
can(-2.5, 1.35, 0.2, 0.48);
for (const [x, z] of [[1.05, 0.75], [-0.75, -0.95], [-0.7, 0.75]]) {
  caps.push(box(0.16, 0.09, 0.09, mat('#b88a55', 0.5), x, top + 0.045, z));
  caps.push(box(0.04, 0.095, 0.095, tin, x - 0.08, top + 0.047, z), box(0.04, 0.095, 0.095, tin, x + 0.08, top + 0.047, z));
}
part('capacitors', ...caps);

// Connectors: the USB socket on the left edge and a row of header pins along the back.
const conn = [box(0.75, 0.32, 0.8, tin, -2.85, top + 0.16, 0.25), box(0.02, 0.16, 0.5, black, -3.23, top + 0.16, 0.25)];
conn.push(box(10 * 0.254, 0.1, 0.254, black, 0.25, top + 0.05, -1.85));
for (let i = 0; i < 10; i++) conn.push(box(0.06, 0.6, 0.06, gold, 0.25 - 1.143 + i * 0.254, top + 0.25, -1.85));
part('connectors', ...conn);

// LED: a red dome on its rim with its two legs.
const lit = mat('#ff3b2f', 0.25, 0, { emissive: '#d11a10', emissiveIntensity: 0.9, transparent: true, opacity: 0.9 });
part('led',
  cylinder(0.18, 0.18, 0.06, lit, 2.3, top + 0.36, -1.5, 24),
  cylinder(0.15, 0.15, 0.3, lit, 2.3, top + 0.53, -1.5, 24),
  mesh(new THREE.SphereGeometry(0.15, 24, 12, 0, Math.PI * 2, 0, Math.PI / 2).translate(2.3, top + 0.68, -1.5), lit),
  cylinder(0.015, 0.015, 0.33, tin, 2.24, top + 0.165, -1.5, 6),
  cylinder(0.015, 0.015, 0.33, tin, 2.36, top + 0.165, -1.5, 6));

  kit.merge(root);

  return kit.center(root);
});
