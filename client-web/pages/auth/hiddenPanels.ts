// The panels the sign-in page keeps hidden until asked for, as one script of their own.
import '../../shell/afterFirstFrame.css';
export { ForgetPanel } from './ForgetPanel';
export { RegisterPanel } from './RegisterPanel';
