// Drone: a camera quadcopter, four arms in an X with a propeller on each motor.
window.twhqPack('drone', (THREE, tw, kit) => {
  const g = new THREE.Group();
  const mat = kit.materials(0.5, 0.1);
  const part = kit.parts(g);
  const { add } = kit;
  // A round bar from point a to point b, added to p.
  const tube = (p, ...bar) => {
    const o = kit.rod(...bar);
    p.add(o);
    return o;
  };

  const shell = mat('#e9ebee', 0.35, 0.1), dark = mat('#2a2c30', 0.55, 0.2), grey = mat('#6c7179', 0.4, 0.4);
  const propMat = mat('#1f2023', 0.5, 0.1), orange = mat('#f07a1a', 0.4, 0.1);
  const A = 1.05; // motor distance from the centre along each diagonal
  const corners = { front_left: [1, -1], front_right: [1, 1], rear_left: [-1, -1], rear_right: [-1, 1] };

  const body = part('body');
  const b = add(body, new THREE.SphereGeometry(0.42, 24, 14), shell, 0, 0, 0);
  b.scale.set(1.3, 0.42, 0.85);
  add(body, new THREE.BoxGeometry(0.8, 0.1, 0.5), shell, 0, -0.06, 0);

  const battery = part('battery');
  add(battery, new THREE.BoxGeometry(0.5, 0.1, 0.3), mat('#3a3d44', 0.5, 0.2), -0.12, 0.17, 0);
  add(battery, new THREE.BoxGeometry(0.05, 0.04, 0.2), mat('#9fe05a', 0.3, 0, { emissive: '#5fa020', emissiveIntensity: 0.6 }), -0.38, 0.17, 0);

  const arms = part('arms');
  const motors = part('motors');
  for (const [sx, sz] of Object.values(corners)) {
    const k = A / Math.SQRT2;
    tube(arms, [sx * 0.25, 0.02, sz * 0.18], [sx * k, 0.02, sz * k], 0.045, dark);
    add(motors, new THREE.CylinderGeometry(0.09, 0.1, 0.14, 16), grey, sx * k, 0.09, sz * k);
    add(motors, new THREE.CylinderGeometry(0.03, 0.03, 0.06, 8), dark, sx * k, 0.18, sz * k);
  }

  for (const [name, [sx, sz]] of Object.entries(corners)) {
    const p = part(name + '_propeller');
    const k = A / Math.SQRT2;
    p.position.set(sx * k, 0.2, sz * k);
    const tint = sx > 0 ? orange : propMat; // front blades coloured, as on real drones, to show the heading
    for (const a of [0, Math.PI]) {
      add(p, new THREE.BoxGeometry(0.36, 0.012, 0.06), tint, Math.cos(a) * 0.19, 0, Math.sin(a) * 0.19, 0.15, -a, 0);
    }
    add(p, new THREE.CylinderGeometry(0.035, 0.035, 0.03, 10), grey);
    add(p, new THREE.TorusGeometry(0.4, 0.012, 6, 32), mat('#c9ccd1', 0.5, 0.1, { transparent: true, opacity: 0.55 }), 0, -0.04, 0, Math.PI / 2);
  }

  const gimbal = part('gimbal');
  add(gimbal, new THREE.BoxGeometry(0.08, 0.1, 0.08), dark, 0.38, -0.17, 0);
  add(gimbal, new THREE.TorusGeometry(0.1, 0.02, 6, 16, Math.PI), dark, 0.45, -0.25, 0, Math.PI / 2, 0, Math.PI / 2);

  const camera = part('camera');
  const cam = add(camera, new THREE.SphereGeometry(0.085, 16, 12), mat('#2f3136', 0.4, 0.3), 0.46, -0.3, 0);
  cam.scale.set(1.1, 1, 1.15);
  add(camera, new THREE.CylinderGeometry(0.045, 0.045, 0.04, 14), mat('#14304d', 0.05, 0.3), 0.55, -0.3, 0, 0, 0, Math.PI / 2);

  const legs = part('landing_legs');
  for (const sz of [-1, 1]) {
    tube(legs, [0.15, -0.08, sz * 0.2], [0.15, -0.45, sz * 0.32], 0.02, dark, 6);
    tube(legs, [-0.2, -0.08, sz * 0.2], [-0.2, -0.45, sz * 0.32], 0.02, dark, 6);
    tube(legs, [-0.32, -0.45, sz * 0.32], [0.27, -0.45, sz * 0.32], 0.025, dark, 8);
  }

  const gps = part('gps_module');
  add(gps, new THREE.CylinderGeometry(0.08, 0.08, 0.05, 16), shell, 0.12, 0.2, 0);
  tube(gps, [0.12, 0.12, 0], [0.12, 0.18, 0], 0.015, dark, 6);

  const antennas = part('antennas');
  for (const sz of [-1, 1]) tube(antennas, [-0.35, -0.06, sz * 0.25], [-0.5, -0.25, sz * 0.3], 0.012, dark, 6);

  const lights = part('status_lights');
  const k = A / Math.SQRT2;
  for (const [sx, sz] of Object.values(corners)) {
    const col = sx > 0 ? '#ff3030' : '#30ff60';
    add(lights, new THREE.SphereGeometry(0.025, 8, 6), mat(col, 0.3, 0, { emissive: col, emissiveIntensity: 0.9 }), sx * k, 0.0, sz * k);
  }

  return kit.center(g);
});
