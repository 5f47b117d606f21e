// Steam engine: a horizontal mill engine with its boiler. Steam from the boiler drives the piston;
// the connecting rod turns the crank and the flywheel, and the governor holds the speed.
window.twhqPack('steam_engine', (THREE, tw, kit) => {
  const g = new THREE.Group();
  const mat = kit.materials(0.5, 0.1);
  const part = kit.parts(g);
  const { add } = kit;
  const up = new THREE.Vector3(0, 1, 0);
  // A round bar from point a to point b, added to p.
  const tube = (p, ...bar) => {
    const o = kit.rod(...bar);
    p.add(o);
    return o;
  };

  const green = mat('#2f5d45', 0.45, 0.2), iron = mat('#3a3c40', 0.6, 0.35), steel = mat('#b8bcc3', 0.3, 0.5);
  const brass = mat('#c9a23a', 0.3, 0.5), brick = mat('#8a3b2a', 0.9, 0), red = mat('#a8342a', 0.45, 0.2);
  const Y = 0.55; // height of the engine's axis

  const base = part('bed_plate');
  add(base, new THREE.BoxGeometry(3.0, 0.18, 0.7), iron, 0.15, 0.09, 0);
  add(base, new THREE.BoxGeometry(1.1, 0.32, 0.18), iron, 0.25, 0.34, 0);

  const boiler = part('boiler');
  add(boiler, new THREE.CylinderGeometry(0.45, 0.45, 1.5, 24), red, -1.9, 0.75, -0.9, 0, 0, Math.PI / 2);
  for (const x of [-2.5, -1.9, -1.3]) add(boiler, new THREE.TorusGeometry(0.455, 0.02, 6, 24), brass, x, 0.75, -0.9, 0, Math.PI / 2, 0);
  add(boiler, new THREE.BoxGeometry(1.5, 0.3, 0.8), brick, -1.9, 0.15, -0.9);

  const firebox = part('firebox');
  add(firebox, new THREE.BoxGeometry(0.05, 0.22, 0.3), mat('#ff7a1a', 0.5, 0, { emissive: '#ff5a00', emissiveIntensity: 0.9 }), -1.13, 0.17, -0.9);
  add(firebox, new THREE.BoxGeometry(0.06, 0.3, 0.42), iron, -1.16, 0.17, -0.9);

  const chimney = part('chimney');
  add(chimney, new THREE.CylinderGeometry(0.1, 0.12, 1.2, 16), iron, -2.5, 1.75, -0.9);
  add(chimney, new THREE.CylinderGeometry(0.14, 0.1, 0.1, 16), iron, -2.5, 2.38, -0.9);

  const gauge = part('pressure_gauge');
  add(gauge, new THREE.CylinderGeometry(0.08, 0.08, 0.03, 18), brass, -1.6, 1.22, -0.9);
  add(gauge, new THREE.CylinderGeometry(0.065, 0.065, 0.035, 18), mat('#f3efe2', 0.5, 0), -1.6, 1.22, -0.9);

  const valve = part('safety_valve');
  add(valve, new THREE.CylinderGeometry(0.035, 0.05, 0.2, 10), brass, -2.1, 1.28, -0.9);

  const pipe = part('steam_pipe');
  tube(pipe, [-1.3, 1.15, -0.9], [-1.0, 1.15, -0.9], 0.04, steel);
  tube(pipe, [-1.0, 1.15, -0.9], [-1.0, 1.15, 0.0], 0.04, steel);
  tube(pipe, [-1.0, 1.15, 0.0], [-0.8, 0.95, 0.0], 0.04, steel);

  const cylinder = part('cylinder');
  add(cylinder, new THREE.CylinderGeometry(0.28, 0.28, 0.8, 24), green, -0.7, Y + 0.1, 0, 0, 0, Math.PI / 2);
  for (const x of [-1.1, -0.3]) add(cylinder, new THREE.CylinderGeometry(0.31, 0.31, 0.06, 24), iron, x, Y + 0.1, 0, 0, 0, Math.PI / 2);

  const chest = part('valve_chest');
  add(chest, new THREE.BoxGeometry(0.55, 0.16, 0.3), green, -0.7, Y + 0.45, 0);
  tube(chest, [-0.3, Y + 0.45, 0.08], [0.4, Y + 0.45, 0.08], 0.015, steel, 6);

  // The piston is hidden in the cylinder; focusing on it fades the cylinder away.
  const piston = part('piston');
  add(piston, new THREE.CylinderGeometry(0.24, 0.24, 0.12, 20), steel, -0.6, Y + 0.1, 0.0, 0, 0, Math.PI / 2);

  const rod = part('piston_rod');
  tube(rod, [-0.6, Y + 0.1, 0], [0.35, Y + 0.1, 0], 0.03, steel);

  const guides = part('crosshead_guides');
  for (const dy of [-0.1, 0.1]) add(guides, new THREE.BoxGeometry(0.65, 0.03, 0.16), iron, 0.2, Y + 0.1 + dy, 0);

  const cross = part('crosshead');
  add(cross, new THREE.BoxGeometry(0.16, 0.15, 0.14), brass, 0.38, Y + 0.1, 0);

  // Crank at the shaft, pin up and forward; the rod runs from the crosshead to the pin.
  const shaftX = 1.4, crankR = 0.3, pin = [shaftX + crankR * Math.cos(2.2), Y + 0.1 + crankR * Math.sin(2.2), 0.16];
  const conrod = part('connecting_rod');
  tube(conrod, [0.38, Y + 0.1, 0.1], pin, 0.035, steel);

  const crank = part('crank');
  tube(crank, [shaftX, Y + 0.1, 0.16], pin, 0.05, iron);
  add(crank, new THREE.CylinderGeometry(0.04, 0.04, 0.12, 10), steel, pin[0], pin[1], pin[2], Math.PI / 2);

  const shaft = part('crankshaft');
  add(shaft, new THREE.CylinderGeometry(0.06, 0.06, 1.2, 14), steel, shaftX, Y + 0.1, -0.2, Math.PI / 2);
  for (const z of [0.08, -0.5]) add(shaft, new THREE.BoxGeometry(0.22, Y + 0.05, 0.16), iron, shaftX, (Y + 0.05) / 2 + 0.1, z);

  const flywheel = part('flywheel');
  flywheel.position.set(shaftX, Y + 0.1, -0.7);
  add(flywheel, new THREE.TorusGeometry(0.62, 0.07, 10, 40), mat('#b23a2c', 0.45, 0.2));
  add(flywheel, new THREE.CylinderGeometry(0.12, 0.12, 0.16, 16), iron, 0, 0, 0, Math.PI / 2);
  for (let i = 0; i < 6; i++) {
    const a = (i / 6) * Math.PI * 2;
    tube(flywheel, [0, 0, 0], [Math.cos(a) * 0.6, Math.sin(a) * 0.6, 0], 0.035, iron);
  }

  const gov = part('governor');
  tube(gov, [0.9, 0.28, 0.25], [0.9, 1.25, 0.25], 0.02, steel, 8);
  for (const s of [-1, 1]) {
    tube(gov, [0.9, 1.22, 0.25], [0.9 + s * 0.2, 1.0, 0.25], 0.01, steel, 6);
    add(gov, new THREE.SphereGeometry(0.07, 14, 10), brass, 0.9 + s * 0.2, 1.0, 0.25);
  }
  add(gov, new THREE.CylinderGeometry(0.03, 0.03, 0.05, 10), brass, 0.9, 1.27, 0.25);

  const belt = part('drive_belt');
  tube(belt, [1.4, Y + 0.1, 0.28], [0.9, 0.3, 0.25], 0.015, mat('#5a3a24', 0.8, 0), 6);

  return kit.center(g);
});
